// Where the publisher cuts a file into chunks.
//
// Fixed: at every 4 MiB offset. An insertion shifts every later byte, so it
// changes every later chunk.
//
// Content-defined: a boundary falls where a rolling gear hash of the last 64
// bytes matches a mask, so it moves with the bytes around it and an insertion
// changes only the chunks that hold it. Normalized chunking (a stricter mask
// below the average size, a looser one above it) keeps sizes close to the
// average; no cut falls below the minimum (those bytes are not even hashed)
// and a cut is forced at the maximum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/encoding.h"
#include "base/error.h"

namespace publish {

enum class Chunking {
  Content,  // content-defined boundaries (kContentChunkSizes)
  Fixed,    // every updater::kMaxChunkSize bytes
};

// "content" or "fixed".
std::string_view ChunkingName(Chunking c);

struct ChunkSizes {
  std::size_t Min = 0;
  std::size_t Avg = 0;  // a power of two
  std::size_t Max = 0;  // at most updater::kMaxChunkSize
};

// The publisher's content-defined sizes, chosen with bench/cdc_bench
// (docs/benchmarks.md): on a 512 MiB pak of incompressible entries, an
// average of 1 MiB cuts the patch of an inserted or resized entry to its own
// bytes plus about one and a half average chunks (mean over random places)
// where fixed 4 MiB cuts download the rest of the file. 512 KiB roughly
// halves patches again but doubles the chunks, requests and manifest of
// every release; 2 MiB doubles patches. Minimum and maximum are the usual
// quarter and four times the average; the maximum is the release format's
// limit.
inline constexpr ChunkSizes kContentChunkSizes{256 << 10, 1 << 20, 4 << 20};

// Fails unless 64 <= Min < Avg < Max <= updater::kMaxChunkSize and Avg is a
// power of two.
base::Result<> CheckChunkSizes(const ChunkSizes& s);

// The content-defined cut: the length of the chunk that starts at data[0].
// `data` must hold at least s.Max bytes unless it is the rest of the file.
// Returns data.size() when that is at most s.Min; 0 only for empty data.
std::size_t ContentCut(std::span<const std::uint8_t> data, const ChunkSizes& s);

// Reads a file through a bounded buffer (about twice the maximum chunk) and
// hands out its chunks in order.
class ChunkStream {
 public:
  // Fills the buffer as far as the input allows; returns the count, less than
  // the buffer's size only at the end of the input.
  using Reader = std::function<base::Result<std::size_t>(std::span<std::uint8_t>)>;

  explicit ChunkStream(Chunking how, const ChunkSizes& sizes = kContentChunkSizes);

  // Begins the next input; the buffer is kept from one input to the next.
  void start(Reader read);

  // The next chunk, valid until the next call; empty at the end of the input
  // (an empty input has no chunks).
  base::Result<std::span<const std::uint8_t>> next();

  // True when the input is known to have no chunk after the one `next` last
  // handed out (its end was read and every byte handed out). False may still
  // be followed by an empty `next`.
  bool ended() const { return eof_ && begin_ == end_; }

 private:
  Chunking how_;
  Reader read_;
  ChunkSizes sizes_;
  base::Bytes buffer_;
  std::size_t begin_ = 0, end_ = 0;  // the bytes not yet handed out
  bool eof_ = false;
};

}  // namespace publish
