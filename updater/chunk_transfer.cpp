#include "updater/chunk_transfer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/file.h"
#include "base/unique.h"
#include "updater/check.h"
#include "updater/integrity.h"
#include "updater/messages.h"
#include "updater/platform.h"
#include "updater/seed.h"
#include "updater/servers.h"
#include "updater/state.h"

namespace updater {

namespace {

// Copies at most `limit` bytes of `body` to `out`; returns the count copied.
base::Result<std::int64_t> copyBody(base::Reader& body, FileWriter& out, std::int64_t limit) {
  std::array<std::uint8_t, 32 * 1024> buffer;
  std::int64_t copied = 0;
  while (copied < limit) {
    auto want = static_cast<size_t>(std::min<std::int64_t>(limit - copied, buffer.size()));
    base::ReadResult r = body.Read(std::span(buffer).first(want));
    if (r.count > 0) {
      TRY(out.write(std::span(buffer).first(r.count)));
      copied += static_cast<std::int64_t>(r.count);
    }
    if (r.error) return base::Fail(*r.error);
    if (r.end) break;
  }
  return copied;
}

// The pool a fetch draws its buffers from: the caller's, or one that keeps
// nothing.
chunkBuffers& poolOr(chunkBuffers* buffers) {
  if (buffers != nullptr) return *buffers;
  static const std::shared_ptr<chunkBuffers> unpooled = chunkBuffers::unpooled();
  return *unpooled;
}

}  // namespace

std::string cachePathOf(const Config& c, std::string_view digest) {
  return joinPath(joinPath(c.InstallDir, layout::kCacheDir), digest);
}

base::Result<base::Bytes> fetchChunkAttempt(const base::Context& ctx, const Chunk& chunk, int attempt,
                                            ZstdDecoder& decoder, progressReporter& reporter, const Config& c,
                                            chunkBuffers* buffers) {
  chunkBuffers& pool = poolOr(buffers);
  const std::string_view digest = chunk.SHA256;
  const std::int64_t size = chunk.Size;
  const std::int64_t compressedSize = chunk.CompressedSize;
  const std::string cachePath = cachePathOf(c, digest);
  TRY(MakeDirs(ParentOf(cachePath)));
  std::string partial = cachePath + std::string(layout::kPartSuffix);
  std::int64_t offset = 0;
  if (auto n = fileSize(partial)) offset = *n;
  if (offset > compressedSize) {
    // Longer than the chunk can be: a previous body ran over. Start afresh.
    TRY(removeFile(partial));
    offset = 0;
  }
  const std::int64_t startOffset = offset;
  const auto sessionHeld = sessionOf(c);
  transferSession& session = *sessionHeld;
  serverWalk walk(c, session);
  auto client = clientOf(c);
  // The server whose bytes the partial file holds, when this attempt wrote
  // all of them; bytes left by an earlier attempt have no known source.
  std::optional<std::size_t> source;
  std::size_t lastServer = 0;
  // The server to ask once more at once (the whole chunk after a refused resume).
  std::optional<std::size_t> again;
  // The most of the chunk this attempt has held at once. Only a body that
  // goes beyond it starts the rounds over: a server that always ends the
  // body at the same place (and then refuses its resume) would otherwise be
  // asked for ever.
  std::int64_t furthest = offset;
  auto progressed = [&] {
    if (offset <= furthest) return;
    furthest = offset;
    walk.progressed();
  };
  while (offset < compressedSize) {
    const std::size_t at = again ? *std::exchange(again, std::nullopt) : TRY(walk.next(ctx));
    lastServer = at;
    if (offset > 0 && source && *source != at) {
      // The partial file is another server's: the bad bytes of a chunk that
      // fails verification must be laid at one server's door.
      TRY(removeFile(partial));
      offset = 0;
    }
    HttpRequest request{trimmedServer(walk.server(at)) + "/chunks/" + std::string(digest),
                        {{"Accept-Encoding", "identity"}}};
    if (attempt > 1) request.headers.emplace_back("Cache-Control", "no-cache");
    if (offset > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    reporter.requestStarted();
    base::ScopeGuard requestEnded([&] { reporter.requestEnded(); });
    auto response = client->Get(ctx, request);
    if (!response) {
      if (!transientFailure(response.error())) return base::Fail(response.error());
      walk.failed(response.error());
      continue;
    }
    if (transientStatus(response->status)) {
      auto after = response->header("Retry-After");
      walk.failed(base::Error(chunkRangeMismatch(response->status), base::Kind::Generic),
                  after ? parseRetryAfter(*after) : std::nullopt);
      continue;
    }
    if (response->status == 200) {
      offset = 0;
    } else if (response->status != 206 || response->header("Content-Range") != "bytes " + std::to_string(offset) + "-" +
                                                                                   std::to_string(compressedSize - 1) +
                                                                                   "/" +
                                                                                   std::to_string(compressedSize)) {
      // A server that cannot serve the resume as asked (another range, or
      // none it can satisfy) would refuse the same range on every later run:
      // the partial file is discarded and the chunk fetched whole, once.
      if (offset > 0 && (response->status == 206 || response->status == 416)) {
        TRY(removeFile(partial));
        offset = 0;
        again = at;
        continue;
      }
      return base::Fail(chunkRangeMismatch(response->status));
    }
    if (offset == 0) source = at;
    const auto mode = offset == 0 ? FileWriter::Mode::Truncate : FileWriter::Mode::Append;
    auto out = TRY(FileWriter::open(partial, mode, 0644));
    networkReader counted(*response->body, &reporter, session.limiter(), &ctx);
    // One byte more than needed, so that an over-long body is noticed.
    auto copied = copyBody(counted, out, compressedSize - offset + 1);
    auto closed = out.close();
    if (!closed) return base::Fail(closed.error());
    if (!copied) {
      // A dropped connection keeps what arrived: the next request resumes it.
      if (auto n = fileSize(partial)) offset = *n;
      if (!transientFailure(copied.error())) return base::Fail(copied.error());
      walk.failed(copied.error());
      progressed();
      continue;
    }
    if (offset + *copied != compressedSize) {
      if (offset + *copied > compressedSize) return base::Fail(std::string(kIncompleteChunkMessage));
      // A body that ended early, as a dropped connection does.
      offset += *copied;
      walk.failed(base::Error(std::string(kIncompleteChunkMessage)));
      progressed();
      continue;
    }
    break;
  }

  // The failure of the downloaded bytes in `bytes` (none when they could not
  // be read); the partial file goes.
  auto failed = [&](const base::Bytes* bytes, const base::Error& why) -> base::Error {
    std::string_view sourceText = startOffset == compressedSize ? "saved completed download"
                                  : offset > 0                  ? "resumed download"
                                                                : "download";
    auto record = makeIntegrityFailure(digest, compressedSize,
                                       bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>(),
                                       sourceText, offset, attempt, why);
    if (!bytes) record.CompressedSHA256.clear();
    if (startOffset < compressedSize) record.Server = session.servers()[lastServer];
    // A server that served bad bytes is not asked again in this operation.
    if (source) session.distrust(*source);
    if (auto st = removeFile(partial); !st) {
      return base::WrapAs(record.Error() + "; discard failed payload: " + st.error().text(), st.error());
    }
    return integrityError(std::move(record));
  };
  base::Bytes content = pool.content(static_cast<std::size_t>(size));
  {
    auto bytes = pool.compressed();
    TRY(base::ReadFileInto(partial, *bytes));
    if (auto decoded = decompressChunk(*bytes, size, compressedSize, decoder, content); !decoded) {
      pool.recycle(std::move(content));
      return base::Fail(failed(&*bytes, decoded.error()));
    }
  }
  // Hashed without the compressed buffer, so that other workers decode
  // meanwhile and their chunks are hashed together with this one. A failure
  // reads the compressed bytes back for its record.
  if (auto checked = checkChunkContent(content, digest, size); !checked) {
    pool.recycle(std::move(content));
    auto bytes = pool.compressed();
    const bool reread = static_cast<bool>(base::ReadFileInto(partial, *bytes));
    return base::Fail(failed(reread ? &*bytes : nullptr, checked.error()));
  }
  TRY(replaceUnsynced(partial, cachePath));
  reporter.verified(digest, compressedSize, offset);
  return content;
}

base::Result<base::Bytes> fetchChunk(const base::Context& ctx, std::string_view digest, std::int64_t size,
                                     std::int64_t compressedSize, ZstdDecoder& decoder, progressReporter& reporter,
                                     const Config& c, chunkBuffers* buffers, const chunkSeeds* seeds) {
  chunkBuffers& pool = poolOr(buffers);
  if (auto err = ctx.Err()) return base::Fail(*err);
  const std::string cachePath = cachePathOf(c, digest);
  const Chunk chunk{std::string(digest), size, compressedSize};

  // The context's end wins over content that became ready at the same moment.
  auto deliver = [&](base::Bytes content) -> base::Result<base::Bytes> {
    if (auto err = ctx.Err()) return base::Fail(*err);
    return content;
  };

  // The size is looked at first: a file longer than the chunk, whatever put
  // it there, fails verification by its length alone and is never read.
  const auto cachedSize = fileSize(cachePath);
  if (cachedSize && *cachedSize > compressedSize) {
    auto record = makeIntegrityFailure(digest, compressedSize, {}, "cache", 0, 0,
                                       base::Error(std::string(kCompressedSizeMismatchMessage)));
    record.ReceivedBytes = *cachedSize;
    record.CompressedSHA256.clear();  // the bytes were not read
    reporter.recordFailure(c.InstallDir, record);
    TRY(removeFile(cachePath));
  } else if (cachedSize) {
    // As for a download, the content is hashed once the compressed buffer is
    // back, and a failure reads the file again for its record.
    base::Bytes content = pool.content(static_cast<std::size_t>(size));
    std::optional<base::Result<>> verified;  // none when the file cannot be read
    {
      auto cached = pool.compressed();
      if (base::ReadFileInto(cachePath, *cached))
        verified = decompressChunk(*cached, size, compressedSize, decoder, content);
    }
    if (verified && *verified) verified = checkChunkContent(content, digest, size);
    if (verified && *verified) {
      reporter.verified(digest, compressedSize, compressedSize);
      return deliver(std::move(content));
    }
    pool.recycle(std::move(content));
    if (verified) {
      auto cached = pool.compressed();
      const bool reread = static_cast<bool>(base::ReadFileInto(cachePath, *cached));
      auto record = makeIntegrityFailure(
          digest, compressedSize, reread ? std::span<const std::uint8_t>(*cached) : std::span<const std::uint8_t>(),
          "cache", 0, 0, verified->error());
      if (!reread) record.CompressedSHA256.clear();  // the bytes are gone
      reporter.recordFailure(c.InstallDir, record);
      TRY(removeFile(cachePath));
    }
  }

  // An installed copy counts as the whole chunk arriving: progress moves by
  // its compressed size, as for a cache hit.
  if (seeds != nullptr) {
    base::Bytes content = pool.content(static_cast<std::size_t>(size));
    if (seeds->findInto(chunk, content)) {
      reporter.verified(digest, compressedSize, compressedSize);
      return deliver(std::move(content));
    }
    pool.recycle(std::move(content));
  }

  for (int attempt = 1; attempt <= kChunkAttempts; ++attempt) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    auto content = fetchChunkAttempt(ctx, chunk, attempt, decoder, reporter, c, &pool);
    if (content) return deliver(std::move(*content));
    if (const auto* record = base::As<chunkIntegrityFailure>(content.error())) {
      reporter.recordFailure(c.InstallDir, *record);
      if (attempt == kChunkAttempts) return base::Fail(content.error());
      continue;
    }
    return base::Fail(base::Wrap("chunk " + std::string(digest) + " transfer attempt " + std::to_string(attempt) + "/" +
                                     std::to_string(kChunkAttempts),
                                 content.error()));
  }
  return base::Fail("unreachable");  // the loop returns on its last attempt
}

}  // namespace updater
