#include "updater/cleanup.h"

#include <algorithm>

#include "base/file.h"
#include "base/text.h"
#include "updater/platform.h"

namespace updater {

namespace {

// What an entry is, without following a link. Every look at the disk goes
// through the platform's file services, which take long Windows paths.
struct entryKindFlags {
  bool exists = false;
  bool directory = false;
  bool regular = false;
  bool link = false;
  std::int64_t size = 0;
};

entryKindFlags kindOf(std::string_view path) {
  entryKindFlags k;
  auto st = statusOf(path);
  if (!st) return k;
  k.exists = true;
  k.link = st->kind == entryKind::link;
  k.directory = st->kind == entryKind::directory;
  k.regular = st->kind == entryKind::regular;
  k.size = st->size;
  return k;
}

// The names inside a directory; false when the listing failed.
bool listNames(std::string_view dir, std::vector<std::string>& names) {
  auto listed = listDir(dir);
  if (!listed) return false;
  names = std::move(*listed);
  return true;
}

void addTreeBytes(std::string_view path, std::int64_t& total) {
  entryKindFlags k = kindOf(path);
  if (k.regular) {
    total += k.size;
  } else if (k.directory) {
    std::vector<std::string> names;
    listNames(path, names);
    for (const auto& n : names) addTreeBytes(joinPath(path, n), total);
  }
}

// Removes what it can below path and then path itself; a link is removed as
// itself, never followed. Adds to `freed` the size of every regular file
// whose last name it removed: a file that keeps a name elsewhere (a version
// that took it over) frees nothing. True when path is gone.
bool removeAll(std::string_view path, std::int64_t& freed) {
  entryKindFlags k = kindOf(path);
  if (!k.exists) return true;
  bool ok = true;
  if (k.directory) {
    std::vector<std::string> names;
    if (!listNames(path, names)) ok = false;
    for (const auto& n : names) ok = removeAll(joinPath(path, n), freed) && ok;
  }
  // Counted before the removal, which takes the name away; a count that
  // cannot be learnt counts as the one name.
  const bool lastName = k.regular && namesOf(path).value_or(1) <= 1;
  if (!removeEntry(path)) return false;
  if (lastName) freed += k.size;
  return ok;
}

bool contextEnded(const base::Context& ctx) { return ctx.Done(); }

void addChunks(const Manifest& m, std::set<std::string>& needed) {
  for (const auto& f : m.Files) {
    for (const auto& c : f.Chunks) needed.insert(c.SHA256);
  }
}

}  // namespace

std::pair<std::vector<ownedEntry>, bool> ownedDir(std::string_view path) {
  std::pair<std::vector<ownedEntry>, bool> out;
  if (!kindOf(path).directory) return out;
  std::vector<std::string> names;
  if (!listNames(path, names)) return out;
  std::sort(names.begin(), names.end());
  for (auto& n : names) {
    entryKindFlags e = kindOf(joinPath(path, n));
    out.first.push_back(ownedEntry{std::move(n), e.directory, e.regular, e.link});
  }
  out.second = true;
  return out;
}

std::int64_t treeBytes(std::string_view path) {
  std::int64_t total = 0;
  addTreeBytes(path, total);
  return total;
}

void removeFile(Cleanup& record, std::string_view path, std::string_view deferredName) {
  entryKindFlags k = kindOf(path);
  if (!k.exists) return;
  if (!removeEntry(path)) {
    record.Deferred.emplace_back(deferredName);
    return;
  }
  record.FreedBytes += k.size;
}

bool removeTree(Cleanup& record, std::string_view path) { return removeAll(path, record.FreedBytes); }

base::Result<Manifest> readSigned(std::string_view path, std::span<const std::uint8_t> publicKey) {
  auto bytes = TRY(base::ReadFile(std::string(path)));
  return Verify(bytes, publicKey);
}

base::Result<Manifest> readSigned(std::string_view path, const TrustChain& chain) {
  auto bytes = TRY(base::ReadFile(std::string(path)));
  return VerifyStored(bytes, chain);
}

void pruneVersions(Cleanup& record, const base::Context& ctx, FileServices& files, std::string_view installDir,
                   const std::set<std::string>& keep) {
  const std::string dir = joinPath(installDir, layout::kVersionsDir);
  auto [entries, ok] = ownedDir(dir);
  if (!ok) return;
  const std::set<std::string> running = files.RunningVersions(dir);
  const std::string prefix(layout::kRemovePrefix);
  for (const auto& e : entries) {
    if (keep.contains(e.name) || !e.directory || e.link) continue;
    if (contextEnded(ctx)) return;
    if (running.contains(base::ToLowerUnicode(e.name))) {
      record.Deferred.push_back("versions/" + e.name);
      continue;
    }
    std::string target = e.name;
    // A version is never deleted under its own name: once moved aside, a
    // half-removed directory can no longer pass for an installed version.
    if (!e.name.starts_with(prefix)) {
      target = prefix + e.name;
      if (!renameEntry(joinPath(dir, e.name), joinPath(dir, target))) {
        record.Deferred.push_back("versions/" + e.name);
        continue;
      }
    }
    if (!removeTree(record, joinPath(dir, target))) record.Deferred.push_back("versions/" + target);
  }
}

base::Result<> pruneManifests(Cleanup& record, const base::Context& ctx, std::string_view installDir,
                              const std::set<std::string>& keep) {
  const std::string dir = joinPath(installDir, layout::kManifestsDir);
  auto [entries, ok] = ownedDir(dir);
  if (!ok) return {};
  for (const auto& e : entries) {
    if (e.name.size() <= 5 || !e.name.ends_with(".json")) continue;
    const std::string stem = e.name.substr(0, e.name.size() - 5);
    if (!IsDirectoryName(stem) || keep.contains(stem) || !e.regular) continue;
    if (auto err = ctx.Err()) return base::Fail(*err);
    removeFile(record, joinPath(dir, e.name), "manifests/" + e.name);
  }
  return {};
}

void pruneCache(Cleanup& record, const base::Context& ctx, std::string_view installDir,
                const std::set<std::string>& needed) {
  const std::string dir = joinPath(installDir, layout::kCacheDir);
  auto [entries, ok] = ownedDir(dir);
  if (!ok) return;
  for (const auto& e : entries) {
    std::string_view stem = e.name;
    if (stem.size() > layout::kPartSuffix.size() && stem.ends_with(layout::kPartSuffix)) {
      stem.remove_suffix(layout::kPartSuffix.size());
    }
    if (!IsChunkName(stem) || needed.contains(std::string(stem)) || !e.regular) continue;
    if (contextEnded(ctx)) return;
    removeFile(record, joinPath(dir, e.name), "cache/" + e.name);
  }
}

Cleanup prune(const base::Context& ctx, const Config& c, const State& s) {
  Cleanup record;
  std::set<std::string> keep{s.Directory};
  if (!s.PreviousDirectory.empty()) keep.insert(s.PreviousDirectory);

  pruneVersions(record, ctx, filesOf(c), c.InstallDir, keep);
  // Its only failure is the context's end, which ends the whole pruning:
  // what has been removed so far is the record.
  if (!pruneManifests(record, ctx, c.InstallDir, keep)) return record;

  // The cache is pruned only against a complete picture of what is needed:
  // one unreadable kept manifest and its chunks could be lost.
  // The stored manifests were trusted when they were installed: any key of
  // the installation's chain verifies them.
  const std::string manifests = joinPath(c.InstallDir, layout::kManifestsDir);
  auto chain = LoadTrust(c);
  if (!chain) return record;
  std::set<std::string> needed;
  for (const auto& name : keep) {
    auto m = readSigned(joinPath(manifests, name + ".json"), *chain);
    if (!m) return record;
    addChunks(*m, needed);
  }
  if (auto pending = readSigned(joinPath(manifests, layout::kPendingManifest), *chain)) {
    addChunks(*pending, needed);
  }
  pruneCache(record, ctx, c.InstallDir, needed);
  return record;
}

base::Result<Cleanup> Clean(const base::Context& ctx, const Config& c) {
  if (c.InstallDir.empty() || c.PublicKey.size() != 32) return base::Fail("invalid updater configuration");
  if (auto st = statusOf(joinPath(c.InstallDir, layout::kStateFile));
      !st && base::Is(st.error(), base::Kind::NotFound)) {
    return Cleanup{};
  }
  auto held = TRY(lock(c.InstallDir));
  auto s = Status(c);
  if (!s) {
    if (base::Is(s.error(), base::Kind::NotFound)) return Cleanup{};
    return base::Fail(s.error());
  }
  return prune(ctx, c, *s);
}

}  // namespace updater
