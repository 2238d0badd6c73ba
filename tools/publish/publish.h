// Publishing side of the release process: signing keys, signed envelopes and
// the static release tree that the launcher downloads from:
//
//   <out>/chunks/<sha256>          Zstandard frame of one chunk, named by the
//                                  SHA-256 of its uncompressed content
//   <out>/<channel>/latest.json    the channel's signed envelope ("stable" and
//                                  "beta" carry the game, "launcher" the
//                                  launcher's own executable)
//   <out>/<channel>/<version>.json the same envelope, kept per version
//   <out>/keys/<n>.json            key rotation statement n: moves trust from
//                                  release key n-1 to key n (key 0 is the key
//                                  the launchers are built with)
//
// Everything published is first checked with the launcher's own Verify and
// chunk decoder, so the tool never publishes what a launcher would refuse.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/error.h"
#include "tools/publish/chunker.h"
#include "updater/manifest.h"
#include "updater/rotation.h"

namespace publish {

// ---- Keys ----

// A private key file holds one line: the 32-byte Ed25519 seed followed by the
// 32-byte public key, as 128 lowercase hexadecimal digits.
//
// Generates a key pair and writes it to a new file at `path` with permission
// bits 0600. An existing file is never overwritten. Returns the pair.
base::Result<base::Ed25519KeyPair> Keygen(const std::string& path);

// Reads a private key file; fails when it is malformed or when its public
// half does not belong to its seed.
base::Result<base::Ed25519KeyPair> ReadKeyFile(const std::string& path);

// Parses the text of a private key file (surrounding whitespace allowed).
base::Result<base::Ed25519KeyPair> ParseKey(std::string_view text);

// The key file's text for a pair (with a final line break).
std::string FormatKey(const base::Ed25519KeyPair& key);

// Fails unless the public key belongs to the seed.
base::Result<> CheckKeyPair(const base::Ed25519KeyPair& key);

// ---- Envelopes ----

// The envelope {"payload": Base64, "signature": Base64} over exactly
// `payload`, signed with the 32-byte seed `secretKey`. The payload is taken
// as it is, which lets tests sign manifests that Verify must refuse.
base::Result<base::Bytes> SignEnvelope(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> secretKey);

// Encodes the manifest compactly and signs it.
base::Result<base::Bytes> SignManifest(const updater::Manifest& m, std::span<const std::uint8_t> secretKey);

// ---- Chunks ----

inline constexpr int kDefaultLevel = 19;
inline constexpr int kChunkWindowLog = 22;  // frames must decode within a 4 MiB window

// One Zstandard frame of `content` at `level`, with the content size in the
// header, a content checksum and a window of at most 4 MiB.
base::Result<base::Bytes> CompressChunk(std::span<const std::uint8_t> content, int level = kDefaultLevel);

// ---- Publishing a release: the game or the launcher ----

// How far a publication has come: content bytes of the release whose chunks
// are placed in the tree, of all of them.
struct PublishProgress {
  std::int64_t DoneBytes = 0;
  std::int64_t TotalBytes = 0;
};

// The furthest a release may raise its channel's sequence without
// PublishOptions::AllowSequenceJump. Launchers never accept a lower sequence
// again, so a mistyped huge one would shut every launcher that installed it
// out of the channel's later releases.
inline constexpr std::int64_t kMaxSequenceJump = 1'000'000;

struct PublishOptions {
  // What is published: a game directory on the game channels, the launcher's
  // executable on the launcher channel; exactly the one the channel takes.
  std::string GameDir;  // "stable", "beta": the game's files; must hold Corvanthiel.exe at its top
  // updater::kLauncherChannel: the launcher's executable (a Windows program),
  // published as updater::kLauncherExecutable whatever its own name.
  std::string LauncherExe;
  std::string Version;        // a directory name: ^[A-Za-z0-9][A-Za-z0-9._-]{0,95}$
  std::string Channel;        // "stable", "beta" or updater::kLauncherChannel ("launcher")
  std::int64_t Sequence = 0;  // greater than the channel's published sequence
  base::Ed25519KeyPair Key;   // signs the manifest; its public half verifies the result
  std::string OutDir;         // the release tree
  int Level = kDefaultLevel;
  int Workers = 0;  // chunks compressed at once; 0: one per processor core
  // Where files are cut (chunker.h). A channel first published with fixed
  // cuts keeps them with Chunking::Fixed; its first release cut the other way
  // shares no chunk of a changed file with the one before.
  publish::Chunking Chunking = publish::Chunking::Content;
  // Allows a version already published on the channel with other content to
  // be replaced. Launchers that have the replaced build installed take the new
  // one for a rebuild of the same release, so they can no longer roll back to
  // the replaced build.
  bool ReplaceVersion = false;
  // Allows a sequence more than kMaxSequenceJump above the channel's.
  bool AllowSequenceJump = false;
  // Called as chunks are placed, from the working threads, one call at a time;
  // may be empty.
  std::function<void(const PublishProgress&)> Progress;
};

// What a player who has the channel's current release installed downloads to
// reach the new one: the distinct chunks the new manifest names that the
// current one does not. With nothing published on the channel, a full install.
struct PatchCost {
  bool FirstRelease = false;  // nothing was published on the channel
  std::string FromVersion;    // the channel's current release, when there is one
  std::int64_t FromSequence = 0;
  std::int64_t Chunks = 0;           // distinct chunks to download
  std::int64_t CompressedBytes = 0;  // their compressed size
  std::int64_t FullChunks = 0;       // distinct chunks of a full install of the new release
  std::int64_t FullCompressedBytes = 0;
  // The share of a full install's download, 0 to 1 (0 for a release that
  // downloads nothing, including an empty full install).
  double Share() const {
    return FullCompressedBytes > 0 ? static_cast<double>(CompressedBytes) / static_cast<double>(FullCompressedBytes)
                                   : 0.0;
  }
};

struct PublishResult {
  base::Bytes Envelope;  // bytes of <channel>/latest.json
  updater::Manifest Manifest;
  std::int64_t Files = 0;
  std::int64_t Chunks = 0;           // chunk references in the manifest, repeats included
  std::int64_t UniqueChunks = 0;     // distinct chunk digests
  std::int64_t ChunksWritten = 0;    // chunk files written by this run
  std::int64_t ChunksExisting = 0;   // distinct chunks found already published (verified, not rewritten)
  std::int64_t Bytes = 0;            // total size of the published files
  std::int64_t CompressedBytes = 0;  // total size of the distinct chunk files the manifest names
  std::string LatestPath;            // <out>/<channel>/latest.json
  std::string VersionPath;           // <out>/<channel>/<version>.json
  // The envelope of the same version with other content that this run
  // replaced (with ReplaceVersion); empty when it replaced none.
  std::string ReplacedPath;
  PatchCost Patch;
};

// Fails when the options' own values (channel, version, sequence, level,
// workers) are unusable, before anything is read.
base::Result<> CheckOptions(const PublishOptions& o);

// Publishes a release: a game directory on "stable" or "beta", or the
// launcher's executable on the launcher channel (one file, named
// updater::kLauncherExecutable in the manifest, which also names it as the
// executable; the file must be a Windows program, starting with "MZ"). Holds
// the tree's lock (lockTree in files.h) from before the sequence check until
// the envelopes are written, so a second publication into the same tree
// fails at once with Kind::Busy. Signs with the tree's current key only (see
// ReadKeyChain): a key that keys/ has retired, or another one, is refused.
// Refuses a sequence that does not rise above the channel's floor, or that
// rises by more than kMaxSequenceJump above it unless AllowSequenceJump is
// set. The floor is the sequence of <channel>/latest.json (0 when nothing is
// published), verified with the current key or an older key of the chain,
// even when the key has changed since; but when a statement newer than the
// key that signed it resets the channel, the newest such reset's value is
// the floor, as it is the launchers' high-water mark after they take it.
// Walks the game directory
// (regular files only), checks every path as the launcher will, cuts each
// file into chunks of at most 4 MiB, writes new chunks (compressed on
// `Workers` threads; the frames do not depend on their number), signs the
// manifest, verifies the envelope with the key's public half and replaces
// <channel>/latest.json. Chunks are written before the envelopes, so a
// published envelope never names a missing chunk. A version already published
// on the channel (as <version>.json or as the latest) with other files is
// refused unless ReplaceVersion is set; the same files again are published as
// usual.
// Files are cut as o.Chunking says (chunker.h). The result's Patch is what
// a player on the channel's previous release downloads to reach this one.
base::Result<PublishResult> Publish(const PublishOptions& o);

// Everything Publish does but write: the same checks and the same result
// (chunks, compressed sizes, manifest, envelope, patch cost), with nothing
// created, written or locked in the tree, which need not exist. Chunks the
// tree lacks are compressed in memory to learn their size; chunks it has are
// verified as Publish verifies them. LatestPath and VersionPath name where
// Publish would write; ChunksWritten counts the chunks it would write.
base::Result<PublishResult> Plan(const PublishOptions& o);

// The sequence of the envelope published at <out>/<channel>/latest.json,
// verified with `publicKey`; 0 when nothing is published on the channel.
base::Result<std::int64_t> PublishedSequence(const std::string& outDir, std::string_view channel,
                                             std::span<const std::uint8_t> publicKey);

// ---- Key rotation ----

// The chain of release keys that a release tree's rotation statements make,
// <tree>/keys/1.json to keys/<n>.json.
struct KeyChain {
  // Statement k at index k-1, each verified with updater::VerifyRotation.
  std::vector<updater::Rotation> Statements;
  // Key 0 to key n; empty when the tree has no statements. Key 0 is the
  // launchers' built-in key as statement 1 names it; key n, the newest
  // statement's next key, is the tree's current key, the one releases and
  // the next statement are signed with.
  std::vector<base::Bytes> Keys;
};

// Reads the statements of <tree>/keys/ (no directory: an empty chain). They
// must be numbered 1 to n without gaps, and statement k must verify with key
// k-1 (statement 1 with the key it names, as the tree does not know the
// launchers' built-in key otherwise); else fails with a message naming the
// statement. Other file names in keys/ are no statements and are ignored.
base::Result<KeyChain> ReadKeyChain(const std::string& tree);

// The channels a statement may reset.
base::Result<> CheckResets(const std::map<std::string, std::int64_t>& resets);

struct RotateOptions {
  // The tree's current key: for the first statement the launchers' built-in
  // key (any key: the tree does not know it), later the newest statement's
  // next key.
  base::Ed25519KeyPair Key;
  base::Ed25519KeyPair NextKey;  // the key trust moves to; a new one
  std::string OutDir;            // the release tree
  // Channel ("stable", "beta", "launcher") -> its new high-water mark (0 or
  // more) in the launchers that take the statement.
  std::map<std::string, std::int64_t> Resets;
};

struct RotateResult {
  updater::Rotation Rotation;  // as VerifyRotation reads the file back
  base::Bytes File;            // bytes of keys/<n>.json
  std::string Path;            // <out>/keys/<n>.json
};

// Writes the next rotation statement, keys/<n>.json with n one above the
// newest (ReadKeyChain), signed by both keys. Holds the tree's lock while it
// reads the chain and writes, refuses a current key that is not the tree's
// current key, a next key that is the current key or any key the chain has
// retired, and resets of other channels or below 0; verifies the file with
// updater::VerifyRotation before it is placed, atomically.
base::Result<RotateResult> RotateKey(const RotateOptions& o);

// ---- Command line ----

// corvanthiel-publish keygen --out <file>
// corvanthiel-publish publish --game <dir> --version <v> --channel <stable|beta>
//                             --sequence <n> --key <file> --out <dir>
//                             [--level <n>] [--jobs <n>] [--replace-version]
//                             [--allow-sequence-jump] [--chunking content|fixed]
// corvanthiel-publish plan <the arguments of publish>
// corvanthiel-publish publish-launcher --exe <file> --version <v> --sequence <n>
//                             --key <file> --out <dir> [--level <n>] [--jobs <n>]
//                             [--replace-version] [--allow-sequence-jump]
//                             [--chunking content|fixed]
// corvanthiel-publish rotate-key --key <file> --next-key <file> --out <dir>
//                             [--reset <channel>=<sequence>]...
// "--help" (or "-h") prints the usage on `out`. Returns the exit status: 0
// success or help, 1 failure, 2 malformed command line. With `errIsTerminal`
// a publication shows its progress on one line of `err`, rewritten in place.
int RunCommandLine(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal = false);

}  // namespace publish
