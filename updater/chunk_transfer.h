// Obtains the verified content of one chunk: from the local cache, or by a
// resumable download that is verified before it enters the cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/encoding.h"
#include "base/error.h"
#include "updater/chunk_buffers.h"
#include "updater/config.h"
#include "updater/manifest.h"
#include "updater/progress.h"
#include "updater/zstd_decoder.h"

namespace updater {

class chunkSeeds;

// Downloads allowed per chunk; the second one asks caches to revalidate.
inline constexpr int kChunkAttempts = 2;

// The content of a chunk, whose length is `size` and whose SHA-256 is `digest`.
// Uses the cache file when it verifies; otherwise downloads, resuming from the
// partial file, with one more attempt after an integrity failure. Every
// integrity failure is recorded in the diagnostics file. Buffers come from
// `buffers` when given (the content returned is one of its buffers), else
// they are allocated for this fetch alone. With `seeds`, a chunk the cache
// does not hold is first looked for in the installed files, and downloaded
// only when no intact copy is found there.
base::Result<base::Bytes> fetchChunk(const base::Context& ctx, std::string_view digest, std::int64_t size,
                                     std::int64_t compressedSize, ZstdDecoder& decoder, progressReporter& reporter,
                                     const Config& c, chunkBuffers* buffers = nullptr,
                                     const chunkSeeds* seeds = nullptr);

// One download-and-verify pass (number `attempt`) over the partial file
// beside the chunk's file in the cache.
base::Result<base::Bytes> fetchChunkAttempt(const base::Context& ctx, const Chunk& chunk, int attempt,
                                            ZstdDecoder& decoder, progressReporter& reporter, const Config& c,
                                            chunkBuffers* buffers = nullptr);

// The chunk's file in the cache: <InstallDir>/cache/<digest>.
std::string cachePathOf(const Config& c, std::string_view digest);

}  // namespace updater
