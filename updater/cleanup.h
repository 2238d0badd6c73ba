// Cleanup of an installation: version directories other than the current and
// the previous one, the manifests of removed versions, and cached chunks that
// no kept or pending manifest needs. Nothing is forced: what cannot be removed
// now, or belongs to a running game, is left in place and reported.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/state.h"
#include "updater/trust.h"

namespace updater {

// The `cleanup` action: takes the update lock and prunes the installation.
// An installation without current.json yields an empty record and no error; a
// cancelled pass returns what it did so far, also without an error.
base::Result<Cleanup> Clean(const base::Context& ctx, const Config& c);

// One cleanup pass for the installed state `s`, run under the update lock the
// caller already holds. Never fails: what it could not do is deferred.
Cleanup prune(const base::Context& ctx, const Config& c, const State& s);

// Removes the version directories under installDir/versions that are not in
// `keep` and from which no program is running (as `files` tells).
void pruneVersions(Cleanup& record, const base::Context& ctx, FileServices& files, std::string_view installDir,
                   const std::set<std::string>& keep);
// Removes the manifests of version directories not in `keep`; fails only with
// the context's error when the pass was cancelled.
base::Result<> pruneManifests(Cleanup& record, const base::Context& ctx, std::string_view installDir,
                              const std::set<std::string>& keep);
// Removes cached chunks and partial downloads whose digest is not in `needed`.
void pruneCache(Cleanup& record, const base::Context& ctx, std::string_view installDir,
                const std::set<std::string>& needed);

// Removes one file, counting its size, or defers it under `deferredName`.
// (An overload of the plain removeFile of platform.h.)
void removeFile(Cleanup& record, std::string_view path, std::string_view deferredName);
// Removes a whole tree, going on past failures; counts what removing freed
// (the files that went with their last name: one that another name still
// reaches frees nothing) and returns true when everything went.
bool removeTree(Cleanup& record, std::string_view path);
// Total size of the regular files below path; unreadable entries count 0.
std::int64_t treeBytes(std::string_view path);

// One entry of a listed directory, looked at without following links.
struct ownedEntry {
  std::string name;
  bool directory = false;
  bool regular = false;
  bool link = false;  // a symbolic link or another reparse point
};
// The entries of path sorted by name, and whether path is a real directory
// (not a link) that could be listed.
std::pair<std::vector<ownedEntry>, bool> ownedDir(std::string_view path);

// Reads a stored signed envelope and verifies it with the public key.
base::Result<Manifest> readSigned(std::string_view path, std::span<const std::uint8_t> publicKey);
// The same with any key of the installation's key chain (see VerifyStored).
base::Result<Manifest> readSigned(std::string_view path, const TrustChain& chain);

}  // namespace updater
