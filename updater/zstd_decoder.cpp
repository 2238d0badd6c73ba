#include "updater/zstd_decoder.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <string>

#include "base/sha256_lanes.h"
#include "updater/manifest.h"
#include "updater/messages.h"

namespace updater {
namespace {

base::Error zstdError(size_t code) { return base::Error(ZSTD_getErrorName(code)); }

// Whole-buffer decoding does not apply the context's windowLogMax, so every
// frame header is checked here first. Frames whose header cannot be read are
// left to the decoder, which reports them with its own text.
base::Result<> checkWindows(std::span<const std::uint8_t> in) {
  while (!in.empty()) {
    ZSTD_frameHeader header{};
    if (ZSTD_getFrameHeader(&header, in.data(), in.size()) != 0) return {};
    if (header.frameType == ZSTD_frame && header.windowSize > kZstdMaxWindow) {
      return base::Fail(ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge));
    }
    size_t frame = ZSTD_findFrameCompressedSize(in.data(), in.size());
    if (ZSTD_isError(frame) || frame == 0 || frame > in.size()) return {};
    in = in.subspan(frame);
  }
  return {};
}

// The second half of the verification rule: the content's length, then its
// digest by `digestOf`.
template <class DigestOf>
base::Result<> checkContent(std::span<const std::uint8_t> content, std::string_view digest, std::int64_t size,
                            DigestOf digestOf) {
  if (size < 0 || content.size() != static_cast<std::uint64_t>(size) || digestOf(content) != digest) {
    return base::Fail(std::string(kChunkIntegrityMessage));
  }
  return {};
}

}  // namespace

void ZstdDecoder::Free::operator()(ZSTD_DCtx_s* d) const { ZSTD_freeDCtx(d); }

base::Result<ZstdDecoder> ZstdDecoder::create() {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  if (d == nullptr) return base::Fail("zstd: cannot create a decompression context");
  ZstdDecoder decoder(d);
  if (size_t rc = ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kZstdWindowLogMax); ZSTD_isError(rc)) {
    return base::Fail(base::Wrap("zstd: windowLogMax", zstdError(rc)));
  }
  return decoder;
}

base::Result<base::Bytes> ZstdDecoder::decompress(std::span<const std::uint8_t> in, std::size_t capacity) {
  base::Bytes out;
  TRY(decompressInto(in, capacity, out));
  return out;
}

base::Result<> ZstdDecoder::decompressInto(std::span<const std::uint8_t> in, std::size_t capacity, base::Bytes& out) {
  if (capacity > kZstdMaxDecodeMemory) {
    out.clear();
    return base::Fail("zstd: output capacity " + std::to_string(capacity) + " exceeds the decoder memory limit");
  }
  if (auto st = checkWindows(in); !st) {
    out.clear();
    return base::Fail(st.error());
  }
  // Not cleared first: a reused buffer's old bytes are overwritten, not zeroed.
  out.resize(capacity);
  size_t n = ZSTD_decompressDCtx(dctx_.get(), out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(n)) {
    out.clear();
    // A failed decode may leave the context mid-frame; start the next one clean.
    ZSTD_DCtx_reset(dctx_.get(), ZSTD_reset_session_only);
    // The window recognises a content checksum failure by its own words, not
    // by the decompressor's.
    if (ZSTD_getErrorCode(n) == ZSTD_error_checksum_wrong) {
      return base::Fail(base::Wrap(kContentChecksumMessage, zstdError(n)));
    }
    return base::Fail(zstdError(n));
  }
  out.resize(n);
  return {};
}

base::Result<base::Bytes> decode(std::span<const std::uint8_t> compressed, std::string_view digest, std::int64_t size,
                                 std::int64_t compressedSize, ZstdDecoder& decoder) {
  base::Bytes out;
  TRY(decodeInto(compressed, digest, size, compressedSize, decoder, out));
  return out;
}

base::Result<> decodeInto(std::span<const std::uint8_t> compressed, std::string_view digest, std::int64_t size,
                          std::int64_t compressedSize, ZstdDecoder& decoder, base::Bytes& out) {
  TRY(decompressChunk(compressed, size, compressedSize, decoder, out));
  return checkContent(out, digest, size, [](std::span<const std::uint8_t> c) { return hash(c); });
}

base::Result<> decompressChunk(std::span<const std::uint8_t> compressed, std::int64_t size, std::int64_t compressedSize,
                               ZstdDecoder& decoder, base::Bytes& out) {
  if (compressedSize < 0 || compressed.size() != static_cast<std::uint64_t>(compressedSize)) {
    return base::Fail(std::string(kCompressedSizeMismatchMessage));
  }
  if (size < 0) return base::Fail(std::string(kChunkIntegrityMessage));
  return decoder.decompressInto(compressed, static_cast<std::size_t>(size), out);
}

std::string hashAlongside(std::span<const std::uint8_t> content) {
  return base::HexEncode(base::Sha256OfBatched(content));
}

base::Result<> checkChunkContent(std::span<const std::uint8_t> content, std::string_view digest, std::int64_t size) {
  return checkContent(content, digest, size, hashAlongside);
}

}  // namespace updater
