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

// The table shifted one bit up, for two bytes per step (ContentCut).
constexpr std::array<std::uint64_t, 256> kGearShifted = [] {
  auto t = kGear;
  for (auto& v : t) v <<= 1;
  return t;
}();

// A mask of `bits` bits below the top one: each new byte shifts the hash one
// bit up, so the high bits depend on the most bytes (bit 62 on the last 63).
// The top bit is left out so that the mask shifted one bit up tests twice
// the hash exactly as the mask tests the hash.
constexpr std::uint64_t highBits(int bits) { return (~std::uint64_t{0} << (64 - bits)) >> 1; }

// Hashes data[i..end) from `h` until the hash has none of the bits of
// `mask`: returns the cut (one past the byte that matched), or kNoCut. Two
// bytes per step: h is doubled and the first byte's doubled gear value added,
// which is twice the first byte's hash, tested with the mask doubled; then
// the second byte's value makes its hash. Equal to a byte at a time, with a
// shorter chain of dependent operations.
constexpr std::size_t kNoCut = ~std::size_t{0};

inline std::size_t scan(const std::uint8_t* p, std::size_t i, std::size_t end, std::uint64_t& h, std::uint64_t mask) {
  const std::uint64_t doubled = mask << 1;
  for (; i + 2 <= end; i += 2) {
    h = (h << 2) + kGearShifted[p[i]];
    if ((h & doubled) == 0) {
      h >>= 1;
      return i + 1;
    }
    h += kGear[p[i + 1]];
    if ((h & mask) == 0) return i + 2;
  }
  if (i < end) {
    h = (h << 1) + kGear[p[i]];
    if ((h & mask) == 0) return i + 1;
  }
  return kNoCut;
}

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
  // (bench/cdc_bench --trials=200 --averages=1024) the chunks around one
  // cost 1.98 average chunks beyond its bytes on average and 12.0 at worst,
  // against 1.61 and 6.3 with one bit.
  const std::uint64_t strict = highBits(bits + 1), loose = highBits(bits - 1);
  std::uint64_t h = 0;
  if (const std::size_t cut = scan(data.data(), s.Min, normal, h, strict); cut != kNoCut) return cut;
  if (const std::size_t cut = scan(data.data(), normal, n, h, loose); cut != kNoCut) return cut;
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
