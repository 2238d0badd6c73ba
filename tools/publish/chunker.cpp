#include "tools/publish/chunker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include "updater/manifest.h"

namespace publish {
namespace {

// 256 random 64-bit values, from SplitMix64 with a fixed seed, so that the
// same content is cut at the same places by every build of the tool.
constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x436f7276616e7468ULL;
  for (auto& v : table) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    v = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<std::uint64_t, 256> kGear = makeGear();

// A mask of the `bits` highest bits: each new byte shifts the hash one bit
// up, so the high bits depend on the most bytes (the last 64 for the top bit).
constexpr std::uint64_t highBits(int bits) { return ~std::uint64_t{0} << (64 - bits); }

}  // namespace

std::string_view ChunkingName(Chunking c) { return c == Chunking::Fixed ? "fixed" : "content"; }

base::Result<> CheckChunkSizes(const ChunkSizes& s) {
  if (s.Min < 64 || s.Min >= s.Avg || s.Avg >= s.Max || s.Max > static_cast<std::size_t>(updater::kMaxChunkSize) ||
      !std::has_single_bit(s.Avg)) {
    return base::Fail("chunk sizes " + std::to_string(s.Min) + " / " + std::to_string(s.Avg) + " / " +
                      std::to_string(s.Max) + " must rise from at least 64 to at most " +
                      std::to_string(updater::kMaxChunkSize) + " with a power of two in the middle");
  }
  return {};
}

std::size_t ContentCut(std::span<const std::uint8_t> data, const ChunkSizes& s) {
  std::size_t n = data.size();
  if (n <= s.Min) return n;
  n = std::min(n, s.Max);
  const std::size_t normal = std::min(s.Avg, n);
  const int bits = std::countr_zero(s.Avg);
  // One more bit below the average makes a cut there half as likely, one
  // fewer above it twice as likely. Two bits each way (FastCDC's usual
  // level) keep sizes closer to the average but make the cuts after an
  // edit fall back in step with the old ones later: over 200 insertions
  // (bench/cdc_bench --trials) the chunks around one cost 1.80 average
  // chunks beyond its bytes on average and 9.5 at worst, against 1.42 and
  // 3.6 with one bit.
  const std::uint64_t strict = highBits(bits + 1), loose = highBits(bits - 1);
  const std::uint8_t* p = data.data();
  std::uint64_t h = 0;
  std::size_t i = s.Min;
  for (; i < normal; ++i) {
    h = (h << 1) + kGear[p[i]];
    if ((h & strict) == 0) return i + 1;
  }
  for (; i < n; ++i) {
    h = (h << 1) + kGear[p[i]];
    if ((h & loose) == 0) return i + 1;
  }
  return n;
}

ChunkStream::ChunkStream(Chunking how, const ChunkSizes& sizes) : how_(how), sizes_(sizes) {
  if (how_ == Chunking::Fixed) sizes_.Max = static_cast<std::size_t>(updater::kMaxChunkSize);
}

void ChunkStream::start(Reader read) {
  read_ = std::move(read);
  begin_ = end_ = 0;
  eof_ = false;
}

base::Result<std::span<const std::uint8_t>> ChunkStream::next() {
  if (!eof_ && end_ - begin_ < sizes_.Max) {
    // Four maximum chunks at a time: the bytes moved to the front to keep a
    // whole maximum chunk in view are at most a third of those read.
    if (buffer_.empty()) buffer_.resize(4 * sizes_.Max);
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    const std::size_t want = buffer_.size() - end_;
    const std::size_t got = TRY(read_(std::span(buffer_).subspan(end_, want)));
    end_ += got;
    eof_ = got < want;
  }
  const std::span<const std::uint8_t> rest(buffer_.data() + begin_, end_ - begin_);
  const std::size_t n = how_ == Chunking::Fixed ? std::min(rest.size(), sizes_.Max) : ContentCut(rest, sizes_);
  begin_ += n;
  return rest.first(n);
}

}  // namespace publish
