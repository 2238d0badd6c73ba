/*
 * Turns rendered window backgrounds into self-checking cache files and back, and makes them on a
 * worker thread. encodeBackground fixes the byte layout, and pixelsOf is the gate that both
 * decodeBackground and readBackgroundCache pass before using a pixel. In backgroundRenderer,
 * request() leaves a key in pending_; loop() picks it up, tries the file, draws on a miss and puts
 * the result in done_ for take(). asked_ decides whether a finished result still counts. File
 * reads, drawing and the ready callback run with mu_ released, so asked_ is compared again after
 * each of them before a result is stored.
 */
#include "launcher/window/background.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/context.h"
#include "base/crypto.h"
#include "base/file.h"
#include "updater/platform.h"
#include "updater/state.h"

namespace launcher {
namespace {

// "CVWBG" and the format's revision.
constexpr std::uint8_t kMagic[8] = {'C', 'V', 'W', 'B', 'G', 0, 0, 1};
// SHA-256 length in bytes. encodeBackground writes the digest by its own size, so the two must
// agree or pixelsOf would look for the pixels at the wrong place.
constexpr std::size_t kDigestSize = 32;

// Low byte first on any host: 960 (0x3C0) is stored as C0 03 00 00.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Does no bounds check: the caller must have made sure that at + 4 bytes exist. The cast comes
// before the shift so that a high top byte is not shifted into a signed int's sign bit.
std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(in[at + static_cast<std::size_t>(i)]) << (8 * i);
  return v;
}

// The scale as a whole number of thousandths, as the file records it.
std::uint32_t milli(double k) { return static_cast<std::uint32_t>(std::lround(std::clamp(k, 0.0, 1000.0) * 1000)); }

// A negative side would become a huge size_t, so callers check that both sides are positive first.
std::size_t pixelBytes(int w, int h) { return static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4; }

base::Error stale(std::string_view why) { return base::Error("the cached window background " + std::string(why)); }

}  // namespace

// Offsets: magic 0, width 8, height 12, scale 16, contrast 20, build length 24, build text 28,
// then digest and pixels. The digest covers the pixels alone; the other fields are protected by
// being compared with the wanted key. The pixel count is not checked against the key here, but in
// writeBackgroundCache.
std::vector<std::uint8_t> encodeBackground(const backgroundPixels& bg) {
  std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
  put32(out, static_cast<std::uint32_t>(bg.key.w));
  put32(out, static_cast<std::uint32_t>(bg.key.h));
  put32(out, milli(bg.key.k));
  put32(out, bg.key.contrast == contrastMode::High ? 1 : 0);
  put32(out, static_cast<std::uint32_t>(bg.key.build.size()));
  out.insert(out.end(), bg.key.build.begin(), bg.key.build.end());
  const base::Digest digest = base::Sha256Of(bg.bgra);
  out.insert(out.end(), digest.begin(), digest.end());
  out.insert(out.end(), bg.bgra.begin(), bg.bgra.end());
  return out;
}

namespace {

// Where the pixels of a background file made for `want` begin, once its
// header and digest are checked.
base::Result<std::size_t> pixelsOf(std::span<const std::uint8_t> file, const backgroundKey& want) {
  // 8 + 20 = 28 bytes. The length test must come before the magic comparison and the get32 calls,
  // which read without checking.
  constexpr std::size_t fixed = sizeof kMagic + 5 * 4;
  if (file.size() < fixed || !std::equal(std::begin(kMagic), std::end(kMagic), file.begin())) {
    return base::Fail(stale("is not a background file of this format"));
  }
  const std::uint32_t w = get32(file, 8), h = get32(file, 12), scale = get32(file, 16), mode = get32(file, 20),
                      buildSize = get32(file, 24);
  // Rejecting large values first keeps the casts to int below from turning negative.
  if (w == 0 || h == 0 || w > kBackgroundMaxSide || h > kBackgroundMaxSide) return base::Fail(stale("has a bad size"));
  // Scales are compared in thousandths, so 1.5 matches 1500 and a difference that rounds away does
  // not count.
  if (static_cast<int>(w) != want.w || static_cast<int>(h) != want.h || scale != milli(want.k) ||
      mode != (want.contrast == contrastMode::High ? 1u : 0u)) {
    return base::Fail(stale("was made for another size, scale or appearance"));
  }
  // The recorded length must equal the wanted one before it enters the sum, so a wild number in
  // the file cannot stretch it. For a 10-byte build the file needs at least 28 + 10 + 32 = 70
  // bytes.
  if (buildSize != want.build.size() || file.size() < fixed + buildSize + kDigestSize) {
    return base::Fail(stale("was made by another build"));
  }
  const std::string_view build(reinterpret_cast<const char*>(file.data() + fixed), buildSize);
  if (build != want.build) return base::Fail(stale("was made by another build"));
  const std::size_t at = fixed + buildSize;
  const std::span<const std::uint8_t> pixels = file.subspan(at + kDigestSize);
  // Everything after the digest counts as pixels, so an exact length refuses both a truncated file
  // and trailing bytes.
  if (pixels.size() != pixelBytes(want.w, want.h)) return base::Fail(stale("is cut short or too long"));
  // Hashing reads every pixel, so it comes after the cheap refusals.
  const base::Digest digest = base::Sha256Of(pixels);
  if (!std::equal(digest.begin(), digest.end(), file.begin() + static_cast<std::ptrdiff_t>(at))) {
    return base::Fail(stale("does not match its digest"));
  }
  return at + kDigestSize;
}

}  // namespace

base::Result<backgroundPixels> decodeBackground(std::span<const std::uint8_t> file, const backgroundKey& want) {
  const std::size_t at = TRY(pixelsOf(file, want));
  backgroundPixels out;
  // The key comes from the caller, which keeps the exact scale rather than the rounded thousandths
  // in the file.
  out.key = want;
  out.bgra.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
  return out;
}

bool cacheable(const backgroundKey& key) {
  return key.contrast == contrastMode::Normal && key.w > 0 && key.h > 0 && key.w <= kBackgroundMaxSide &&
         key.h <= kBackgroundMaxSide;
}

// Scale and build are not in the name: two keys of one size share a file, the later write replaces
// the earlier, and the header tells them apart.
std::string backgroundCachePath(std::string_view root, const backgroundKey& key) {
  return updater::joinPath(root, "window-" + std::to_string(key.w) + "x" + std::to_string(key.h) + ".background");
}

base::Result<backgroundPixels> readBackgroundCache(std::string_view root, const backgroundKey& key) {
  if (!cacheable(key))
    return base::Fail(base::Error("no cached window background is kept for this appearance", base::Kind::NotFound));
  // Read in as few calls as the file allows, into the buffer the pixels
  // keep: they move to its front, and no second buffer of their size is
  // allocated and faulted in.
  std::vector<std::uint8_t> file;
  TRY(base::ReadFileInto(backgroundCachePath(root, key), file));
  const std::size_t at = TRY(pixelsOf(file, key));
  file.erase(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
  return backgroundPixels{key, std::move(file)};
}

base::Result<> writeBackgroundCache(std::string_view root, const backgroundPixels& bg) {
  // A pixel buffer of the wrong length would give a file that pixelsOf refuses on each later read.
  if (!cacheable(bg.key) || bg.bgra.size() != pixelBytes(bg.key.w, bg.key.h)) {
    return base::Fail(stale("is not kept for this appearance"));
  }
  return updater::atomicWriteContext(base::Context::Background(), backgroundCachePath(root, bg.key),
                                     encodeBackground(bg), 0644);
}

// Bad sizes or short buffers leave dst untouched. The buffers must not overlap, since source rows
// are still read after output rows are written.
void scaleBGRA(std::span<const std::uint8_t> src, int sw, int sh, std::span<std::uint8_t> dst, int dw, int dh) {
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || src.size() < pixelBytes(sw, sh) || dst.size() < pixelBytes(dw, dh)) {
    return;
  }
  // Sample positions, pixel centres onto pixel centres: the first source
  // pixel and the weight of the next one, in 256ths.
  auto axis = [](int from, int to) {
    std::vector<std::pair<std::size_t, std::uint32_t>> at(static_cast<std::size_t>(to));
    const double step = static_cast<double>(from) / to;
    for (int i = 0; i < to; ++i) {
      // From 2 to 4 pixels the step is 0.5 and the raw positions are -0.25, 0.25, 0.75 and 1.25.
      // Clamping makes the ends 0 and 1, giving the pairs (0, 0), (0, 64), (0, 192) and (1, 0).
      const double c = std::clamp((i + 0.5) * step - 0.5, 0.0, static_cast<double>(from - 1));
      const int i0 = std::min(static_cast<int>(c), from - 1);
      at[static_cast<std::size_t>(i)] = {static_cast<std::size_t>(i0),
                                         static_cast<std::uint32_t>(std::lround((c - i0) * 256))};
    }
    return at;
  };
  const auto xs = axis(sw, dw), ys = axis(sh, dh);
  const std::size_t srow = static_cast<std::size_t>(sw) * 4;
  const std::size_t last = static_cast<std::size_t>(sw - 1) * 4;
  // Two passes of 16-bit sums: the two source rows blended down the column
  // (rounded to 8 bits), then that row blended along.
  std::vector<std::uint16_t> column(srow);
  for (int y = 0; y < dh; ++y) {
    const auto [y0, fy] = ys[static_cast<std::size_t>(y)];
    const std::uint8_t* r0 = src.data() + y0 * srow;
    // The last row has no successor, so it is blended with itself.
    const std::uint8_t* r1 = src.data() + std::min(y0 + 1, static_cast<std::size_t>(sh - 1)) * srow;
    // The two weights add up to 256, so 255 blended with 255 gives (65280 + 128) >> 8 = 255 and no
    // sum leaves 8 bits.
    const std::uint32_t top = 256 - fy;
    for (std::size_t i = 0; i < srow; ++i)
      column[i] = static_cast<std::uint16_t>((r0[i] * top + r1[i] * fy + 128) >> 8);
    std::uint8_t* out = dst.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(dw) * 4;
    for (const auto& [x0, fx] : xs) {
      const std::size_t a = x0 * 4;
      const std::size_t b = std::min(a + 4, last);
      const std::uint32_t left = 256 - fx;
      for (std::size_t ch = 0; ch < 4; ++ch) {
        out[ch] = static_cast<std::uint8_t>((column[a + ch] * left + column[b + ch] * fx + 128) >> 8);
      }
      out += 4;
    }
  }
}

backgroundRenderer::backgroundRenderer(renderFn render, readyFn ready, std::string cacheRoot, start mode)
    : render_(std::move(render)), ready_(std::move(ready)), root_(std::move(cacheRoot)) {
  {
    base::MutexLock lk(mu_);
    held_ = mode == start::held;
  }
  if (mode == start::rendering) thread_ = std::thread([this] { loop(); });
}

void backgroundRenderer::allowRendering() {
  {
    base::MutexLock lk(mu_);
    // Also makes a second call harmless: assigning a new thread over a joinable one would
    // terminate the program.
    if (!held_) return;
    held_ = false;
  }
  // A request left over from the held time needs no new notification, because loop() tests
  // pending_ before it sleeps.
  thread_ = std::thread([this] { loop(); });
}

backgroundRenderer::~backgroundRenderer() {
  {
    base::MutexLock lk(mu_);
    // Set under the lock so that loop() cannot miss it between testing its condition and going to
    // sleep. A drawing in progress is finished, and may still call ready_, before the join
    // returns.
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void backgroundRenderer::request(const backgroundKey& key) {
  bool readHere = false;
  {
    base::MutexLock lk(mu_);
    // asked_ stays set after take(), so repeating the key does not bring a result back; the caller
    // has to keep the one it took.
    if (asked_ == key) return;
    asked_ = key;
    pending_ = key;
    done_.reset();
    reading_ = false;
    // Held, there is no thread yet: the file is read here, now.
    readHere = held_ && !root_.empty() && cacheable(key);
    pendingRead_ = !held_;
  }
  if (readHere) {
    auto cached = readBackgroundCache(root_, key);
    base::MutexLock lk(mu_);
    // The lock was released during the read, so the key is compared again. On a hit pending_ is
    // emptied and nothing is drawn; on a miss it stays for the thread that allowRendering()
    // starts.
    if (cached && asked_ == key) {
      done_ = std::move(*cached);
      pending_.reset();
    }
    return;
  }
  cv_.notify_all();
}

std::optional<backgroundPixels> backgroundRenderer::take() {
  base::MutexLock lk(mu_);
  std::optional<backgroundPixels> out = std::move(done_);
  // Moving from an optional leaves it engaged, so without the reset a second take() would return
  // an emptied background.
  done_.reset();
  return out;
}

bool backgroundRenderer::waitWhileReading(std::chrono::milliseconds limit) {
  base::MutexLock lk(mu_);
  // A request not yet picked up will be read from its file too when it can be.
  cv_.wait_for(lk.native(), limit, [this]() REQUIRES(mu_) {
    const bool willRead = pending_.has_value() && pendingRead_ && !root_.empty() && cacheable(*pending_);
    return stop_ || done_.has_value() || (!reading_ && !willRead);
  });
  // The wait also ends on stop, on time-out or when drawing begins, so only done_ tells whether
  // there is a result.
  return done_.has_value();
}

void backgroundRenderer::loop() {
  for (;;) {
    backgroundKey key;
    bool readFile = false, keepFile = false;
    {
      base::MutexLock lk(mu_);
      cv_.wait(lk.native(), [this]() REQUIRES(mu_) { return stop_ || pending_.has_value(); });
      if (stop_) return;
      key = std::move(*pending_);
      pending_.reset();
      keepFile = !root_.empty() && cacheable(key);
      // A request made while held was looked for in its file then.
      readFile = keepFile && pendingRead_;
      // Set in the same locked step that empties pending_, so waitWhileReading() sees no gap
      // between a waiting request and one being read.
      reading_ = readFile;
    }
    std::optional<backgroundPixels> made;
    if (readFile) {
      // Any read failure, be it a missing, outdated or damaged file, leads to drawing.
      if (auto cached = readBackgroundCache(root_, key)) made = std::move(*cached);
    }
    const bool read = made.has_value();
    std::optional<backgroundPixels> toWrite;
    if (!read) {
      {
        // Drawing, not reading: nobody waits for this one.
        base::MutexLock lk(mu_);
        if (asked_ == key) reading_ = false;
        cv_.notify_all();
        if (stop_) return;
        // Superseded before drawing began: skip the expensive part and go for the newer key.
        if (asked_ != key) continue;
      }
      made = backgroundPixels{key, render_(key)};
      // A copy, because the original moves into done_ and may be taken before the file is written.
      if (keepFile) toWrite = *made;
    }
    {
      base::MutexLock lk(mu_);
      // A newer request has replaced this one: its result is not wanted.
      if (asked_ == key) {
        done_ = std::move(made);
        reading_ = false;
      }
    }
    cv_.notify_all();
    // Called without the lock, so the callback may use take(). It also runs after a superseded
    // result was dropped, so take() can come back empty.
    if (ready_) ready_();
    // Best effort: without the file the next start renders again.
    if (toWrite) base::IgnoreError(writeBackgroundCache(root_, *toWrite), "the cache only saves time");
  }
}

}  // namespace launcher
