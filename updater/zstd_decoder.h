// Zstandard decoding of whole in-memory chunks, and the verification rule that
// turns a compressed chunk into its checked content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/encoding.h"
#include "base/error.h"

struct ZSTD_DCtx_s;

namespace updater {

// Limits of the decoder every download worker uses.
inline constexpr int kZstdWindowLogMax = 22;                               // frames may use at most a 4 MiB window
inline constexpr std::size_t kZstdMaxWindow = std::size_t{1} << 22;        // 4,194,304 bytes
inline constexpr std::size_t kZstdMaxDecodeMemory = std::size_t{1} << 24;  // 16,777,216 bytes per decode

// One Zstandard decompression context, owned by one worker and reused for
// every chunk it handles. Not safe for concurrent use; it decodes one buffer
// at a time on the calling thread (zstd's decoder has no internal threads).
//
// Limits:
//  - A frame whose header asks for a window larger than 4 MiB is refused
//    before any decoding, with zstd's own text for that condition. The
//    context's windowLogMax is set to 22 as well, for any streaming use.
//  - Whole-buffer decoding writes straight into the output buffer and keeps
//    no window buffer of its own, so the memory of one decode is the output
//    buffer (at most the capacity) plus the context's fixed tables (about
//    95 KiB). decompress() refuses a capacity above 16 MiB, which bounds a
//    decode to the 16 MiB limit (a chunk is at most 4 MiB).
//  - Output never exceeds `capacity`: a frame that decodes to more fails with
//    zstd's "Destination buffer is too small".
class ZstdDecoder {
 public:
  static base::Result<ZstdDecoder> create();

  ZstdDecoder(ZstdDecoder&&) noexcept = default;
  ZstdDecoder& operator=(ZstdDecoder&&) noexcept = default;

  // Decodes every frame of `in` (skippable frames included) into a new buffer
  // of at most `capacity` bytes. Decoder failures carry zstd's own texts; a
  // content checksum failure reads "content checksum failed: " and zstd's text
  // (kContentChecksumMessage).
  base::Result<base::Bytes> decompress(std::span<const std::uint8_t> in, std::size_t capacity);
  // The same into `out`, whose earlier content is replaced and whose capacity
  // is reused: it grows only when `capacity` exceeds it.
  base::Result<> decompressInto(std::span<const std::uint8_t> in, std::size_t capacity, base::Bytes& out);

 private:
  struct Free {
    void operator()(ZSTD_DCtx_s* d) const;
  };
  explicit ZstdDecoder(ZSTD_DCtx_s* d) : dctx_(d) {}
  std::unique_ptr<ZSTD_DCtx_s, Free> dctx_;
};

// The verification rule of one chunk: the compressed length must equal
// `compressedSize` ("compressed chunk size mismatch"); the content is decoded
// into exactly `size` bytes of capacity (decoder errors returned unchanged);
// its length and SHA-256 must match `size` and `digest` ("chunk integrity
// failure").
base::Result<base::Bytes> decode(std::span<const std::uint8_t> compressed, std::string_view digest, std::int64_t size,
                                 std::int64_t compressedSize, ZstdDecoder& decoder);
// The same rule, decoding into `out` (see decompressInto).
base::Result<> decodeInto(std::span<const std::uint8_t> compressed, std::string_view digest, std::int64_t size,
                          std::int64_t compressedSize, ZstdDecoder& decoder, base::Bytes& out);
// The rule in its two halves, for the install's chunk workers, which let go
// of the compressed bytes before the content is hashed: the compressed length
// and the decoding, then the content's length and digest. That digest is
// computed alongside the other workers' (hashAlongside).
base::Result<> decompressChunk(std::span<const std::uint8_t> compressed, std::int64_t size, std::int64_t compressedSize,
                               ZstdDecoder& decoder, base::Bytes& out);
base::Result<> checkChunkContent(std::span<const std::uint8_t> content, std::string_view digest, std::int64_t size);

// The SHA-256 of a chunk's content as 64 lowercase hexadecimal digits (as
// hash()), computed together with the digests other threads ask for at the
// same time: for the chunk workers, which each verify one chunk at a time.
std::string hashAlongside(std::span<const std::uint8_t> content);

}  // namespace updater
