// Publishing a game directory as a release tree.
#include "tools/publish/publish.h"

#include <zstd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "base/context.h"
#include "base/crypto.h"
#include "base/text.h"
#include "release/updater/manifest.h"
#include "release/updater/platform.h"
#include "release/updater/zstd_decoder.h"
#include "tools/publish/files.h"

namespace publish {
namespace {

constexpr std::string_view kChunksDir = "chunks";
constexpr std::string_view kLatest = "latest.json";
constexpr std::string_view kExecutable = "Corvanthiel.exe";

std::string join(std::string_view a, std::string_view b) {
  std::string s(a);
  if (!s.empty() && s.back() != '/') s += '/';
  s += b;
  return s;
}

// A reusable compression context; high levels allocate tens of MiB, so one
// context serves every chunk of a run.
class compressor {
 public:
  static base::Result<compressor> create(int level) {
    if (level < 1 || level > ZSTD_maxCLevel()) {
      return base::Fail("compression level " + std::to_string(level) + " is outside 1.." +
                        std::to_string(ZSTD_maxCLevel()));
    }
    compressor c(ZSTD_createCCtx());
    if (!c.cctx_) return base::Fail("zstd: cannot create a compression context");
    for (auto [param, value] : {std::pair{ZSTD_c_compressionLevel, level}, std::pair{ZSTD_c_windowLog, kChunkWindowLog},
                                std::pair{ZSTD_c_contentSizeFlag, 1}, std::pair{ZSTD_c_checksumFlag, 1}}) {
      if (size_t rc = ZSTD_CCtx_setParameter(c.cctx_.get(), param, value); ZSTD_isError(rc)) {
        return base::Fail(std::string("zstd: ") + ZSTD_getErrorName(rc));
      }
    }
    return c;
  }

  base::Result<base::Bytes> compress(std::span<const std::uint8_t> in) {
    base::Bytes out(ZSTD_compressBound(in.size()));
    size_t n = ZSTD_compress2(cctx_.get(), out.data(), out.size(), in.data(), in.size());
    if (ZSTD_isError(n)) return base::Fail(std::string("zstd: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
  }

 private:
  struct Free {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
  };
  explicit compressor(ZSTD_CCtx* c) : cctx_(c) {}
  std::unique_ptr<ZSTD_CCtx, Free> cctx_;
};

base::Result<> checkOptions(const PublishOptions& o) {
  if (o.GameDir.empty()) return base::Fail("no game directory given");
  if (o.OutDir.empty()) return base::Fail("no release tree directory given");
  if (o.Channel != "stable" && o.Channel != "beta") {
    return base::Fail("channel " + base::Quote(o.Channel) + " is not \"stable\" or \"beta\"");
  }
  if (!updater::isDirectoryName(o.Version)) {
    return base::Fail("version " + base::Quote(o.Version) +
                      " must be 1 to 96 letters, digits, \".\", \"_\" or \"-\", starting with a letter or digit");
  }
  // <channel>/<version>.json must not be the channel's latest.json.
  if (base::ToLowerASCII(o.Version) == "latest") return base::Fail("version \"latest\" is reserved");
  if (o.Sequence <= 0) return base::Fail("sequence must be greater than 0");
  return {};
}

// The launcher's path rules, with messages that name the offending files.
base::Result<> checkPaths(const std::vector<gameFile>& files) {
  if (files.empty()) return base::Fail("the game directory holds no files");
  if (files.size() > updater::kMaxFiles) {
    return base::Fail("the game directory holds " + std::to_string(files.size()) + " files; at most " +
                      std::to_string(updater::kMaxFiles) + " can be published");
  }
  std::map<std::string, std::string> lowered;  // lower-cased path -> path
  bool executable = false;
  for (const auto& f : files) {
    if (!updater::safePath(f.path)) {
      return base::Fail("path " + base::Quote(f.path) +
                        " cannot be published: Windows treats it specially (a reserved device name, a name ending "
                        "in a dot or space, a character such as \\ : < > \" | ? * or the name .release.json)");
    }
    auto [it, added] = lowered.emplace(base::ToLowerUnicode(f.path), f.path);
    if (!added) {
      return base::Fail("paths " + base::Quote(it->second) + " and " + base::Quote(f.path) +
                        " differ only in letter case; Windows cannot hold both");
    }
    if (f.path == kExecutable) executable = true;
  }
  for (const auto& [lower, path] : lowered) {
    for (auto slash = lower.rfind('/'); slash != std::string::npos && slash > 0; slash = lower.rfind('/', slash - 1)) {
      if (auto it = lowered.find(lower.substr(0, slash)); it != lowered.end()) {
        return base::Fail("file " + base::Quote(it->second) + " has the same name as the directory of " +
                          base::Quote(path) + " when letter case is ignored");
      }
    }
  }
  if (!executable) return base::Fail("the game directory has no Corvanthiel.exe at its top level");
  return {};
}

struct chunkInfo {
  std::int64_t size = 0;
  std::int64_t compressedSize = 0;
};

// Places one chunk in the tree, or checks the one already there: an existing
// chunk file is served as it is, so it must verify, and its own length goes
// into the manifest.
class chunkWriter {
 public:
  chunkWriter(std::string dir, compressor c, updater::zstdDecoder d)
      : dir_(std::move(dir)), compressor_(std::move(c)), decoder_(std::move(d)) {}

  base::Result<chunkInfo> put(std::span<const std::uint8_t> content, const std::string& digest, PublishResult& r) {
    if (auto it = seen_.find(digest); it != seen_.end()) return it->second;
    const std::string path = join(dir_, digest);
    const auto size = static_cast<std::int64_t>(content.size());
    auto present = TRY(exists(path));
    base::Bytes frame;
    if (present) {
      auto f = TRY(inputFile::open(path));
      frame.resize(updater::kMaxCompressedChunkSize + 1);
      auto n = TRY(f.readFull(frame));
      frame.resize(n);
      if (auto s = verify(frame, digest, size); !s) {
        return base::Fail(base::Error("published chunk " + path + " does not verify (" + s.error().text() +
                                      "); remove it to publish it again"));
      }
      ++r.ChunksExisting;
    } else {
      auto c = TRY(compressor_.compress(content));
      frame = std::move(c);
      if (auto s = verify(frame, digest, size); !s) {
        return base::Fail(base::Wrap("chunk " + digest + " as compressed", s.error()));
      }
      TRY(updater::atomicWriteContext(base::Context::Background(), path, frame, 0644));
      ++r.ChunksWritten;
    }
    chunkInfo info{size, static_cast<std::int64_t>(frame.size())};
    r.CompressedBytes += info.compressedSize;
    seen_.emplace(digest, info);
    return info;
  }

 private:
  // The launcher's own acceptance test of a chunk.
  base::Result<> verify(std::span<const std::uint8_t> frame, const std::string& digest, std::int64_t size) {
    const auto n = static_cast<std::int64_t>(frame.size());
    if (n < 1 || n > updater::kMaxCompressedChunkSize) {
      return base::Fail("compressed size " + std::to_string(n) + " is outside 1.." +
                        std::to_string(updater::kMaxCompressedChunkSize));
    }
    auto content = TRY(updater::decode(frame, digest, size, n, decoder_));
    return {};
  }

  std::string dir_;
  compressor compressor_;
  updater::zstdDecoder decoder_;
  std::unordered_map<std::string, chunkInfo> seen_;
};

// Reads one game file in chunks of at most 4 MiB, hashing it as a whole.
base::Result<updater::File> publishFile(const gameFile& g, chunkWriter& chunks, base::Bytes& buffer, PublishResult& r) {
  auto in = TRY(inputFile::open(g.fullPath));
  updater::File file;
  file.Path = g.path;
  base::Sha256 whole;
  for (;;) {
    auto n = TRY(in.readFull(buffer));
    if (n == 0) break;
    std::span<const std::uint8_t> content(buffer.data(), n);
    whole.update(content);
    std::string digest = updater::hash(content);
    auto info = chunks.put(content, digest, r);
    if (!info) return base::Fail(base::Wrap("file " + base::Quote(g.path), info.error()));
    file.Chunks.push_back({std::move(digest), info->size, info->compressedSize});
    file.Size += info->size;
    if (file.Size > updater::kMaxFileSize) {
      return base::Fail("file " + base::Quote(g.path) + " is larger than " + std::to_string(updater::kMaxFileSize) +
                        " bytes");
    }
    if (n < buffer.size()) break;
  }
  file.SHA256 = whole.hexFinish();
  return file;
}

}  // namespace

base::Result<base::Bytes> CompressChunk(std::span<const std::uint8_t> content, int level) {
  auto c = TRY(compressor::create(level));
  return c.compress(content);
}

base::Result<std::int64_t> PublishedSequence(const std::string& outDir, std::string_view channel,
                                             std::span<const std::uint8_t> publicKey) {
  const std::string path = join(join(outDir, channel), kLatest);
  auto f = inputFile::open(path);
  if (!f) {
    if (base::Is(f.error(), base::Kind::NotFound)) return 0;
    return base::Fail(f.error());
  }
  base::Bytes envelope(updater::kMaxEnvelopeBytes + 1);
  auto n = TRY(f->readFull(envelope));
  envelope.resize(n);
  auto m = updater::Verify(envelope, publicKey);
  if (!m) {
    return base::Fail(base::Wrap("the published " + path + " does not verify with this key", m.error()));
  }
  return m->Sequence;
}

base::Result<PublishResult> Publish(const PublishOptions& o) {
  TRY(checkOptions(o));
  if (auto s = CheckKeyPair(o.Key); !s) return base::Fail(base::Wrap("signing key", s.error()));

  // Anti-rollback on the launcher's side refuses any sequence it has seen
  // before, so a new release must rise above the channel's published one.
  auto published = TRY(PublishedSequence(o.OutDir, o.Channel, o.Key.publicKey));
  if (o.Sequence <= published) {
    return base::Fail("sequence " + std::to_string(o.Sequence) + " is not greater than " + std::to_string(published) +
                      ", the sequence of the release published on the " + o.Channel + " channel");
  }

  auto files = TRY(listGameFiles(o.GameDir));
  TRY(checkPaths(files));
  // A tree inside the game directory would be published into the next release.
  {
    std::error_code ec1, ec2;
    auto game = std::filesystem::weakly_canonical(o.GameDir, ec1);
    auto out = std::filesystem::weakly_canonical(o.OutDir, ec2);
    if (!ec1 && !ec2) {
      auto rel = out.lexically_relative(game);
      if (!rel.empty() && *rel.begin() != "..") {
        return base::Fail("the release tree " + o.OutDir + " must not be inside the game directory " + o.GameDir);
      }
    }
  }

  auto c = TRY(compressor::create(o.Level));
  auto d = TRY(updater::zstdDecoder::create());
  const std::string chunksDir = join(o.OutDir, kChunksDir);
  const std::string channelDir = join(o.OutDir, o.Channel);
  for (const auto& dir : {chunksDir, channelDir}) {
    TRY(updater::makeDirs(dir, 0755));
  }

  PublishResult r;
  r.Manifest.Schema = 1;
  r.Manifest.Version = o.Version;
  r.Manifest.Channel = o.Channel;
  r.Manifest.Sequence = o.Sequence;
  r.Manifest.Executable = std::string(kExecutable);
  chunkWriter chunks(chunksDir, std::move(c), std::move(d));
  base::Bytes buffer(static_cast<size_t>(updater::kMaxChunkSize));
  std::set<std::string> digests;
  for (const auto& g : files) {
    auto f = TRY(publishFile(g, chunks, buffer, r));
    r.Bytes += f.Size;
    r.Chunks += static_cast<std::int64_t>(f.Chunks.size());
    for (const auto& ch : f.Chunks) digests.insert(ch.SHA256);
    r.Manifest.Files.push_back(std::move(f));
  }
  r.Files = static_cast<std::int64_t>(r.Manifest.Files.size());
  r.UniqueChunks = static_cast<std::int64_t>(digests.size());

  auto envelope = TRY(SignManifest(r.Manifest, o.Key.secretKey));
  if (envelope.size() > updater::kMaxEnvelopeBytes) {
    return base::Fail("the signed manifest takes " + std::to_string(envelope.size()) +
                      " bytes; launchers accept at most " + std::to_string(updater::kMaxEnvelopeBytes));
  }
  // Exactly what a launcher does with the envelope.
  if (auto m = updater::Verify(envelope, o.Key.publicKey); !m) {
    return base::Fail(base::Wrap("the signed manifest would be refused", m.error()));
  }
  r.Envelope = std::move(envelope);

  r.VersionPath = join(channelDir, o.Version + ".json");
  r.LatestPath = join(channelDir, kLatest);
  TRY(updater::atomicWriteContext(base::Context::Background(), r.VersionPath, r.Envelope, 0644));
  TRY(updater::atomicWriteContext(base::Context::Background(), r.LatestPath, r.Envelope, 0644));
  return r;
}

}  // namespace publish
