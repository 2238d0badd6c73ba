// The window's pre-rendered background away from the window thread: a
// renderer thread that makes it (or reads it back from a cache file beside
// the installation's other state), the cache file itself, and the scaled
// stand-in the window shows while the exact background of a new size is on
// its way.
//
// The cache file holds one size's pixels with what they were made for: the
// size, the scale, the appearance and the build of the launcher that made
// them, and the SHA-256 of the pixels. A file that does not match in every
// respect, or whose pixels do not hash to the recorded digest, is not used:
// the background is rendered again and the file replaced.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "launcher/window/paint_plan.h"

namespace launcher {

// What a rendered background depends on.
struct backgroundKey {
  int w = 0;
  int h = 0;
  double k = 1;
  contrastMode contrast = contrastMode::Normal;
  std::string build;  // the launcher build that renders it (its art and code)
  bool operator==(const backgroundKey&) const = default;
};

// A background of key.w x key.h pixels, each B, G, R, A.
struct backgroundPixels {
  backgroundKey key;
  std::vector<std::uint8_t> bgra;
};

// The largest side the cache file accepts.
inline constexpr int kBackgroundMaxSide = 16384;

// The cache file's bytes for a background, and the background in such bytes
// when they were made for `want` and their pixels are intact.
std::vector<std::uint8_t> encodeBackground(const backgroundPixels& bg);
base::Result<backgroundPixels> decodeBackground(std::span<const std::uint8_t> file, const backgroundKey& want);

// The cache file of a key under the installation root: one file per size,
// "window-<w>x<h>.background". Only the normal appearance is cached (high
// contrast is a flat fill in the system's colours).
std::string backgroundCachePath(std::string_view root, const backgroundKey& key);
bool cacheable(const backgroundKey& key);
base::Result<backgroundPixels> readBackgroundCache(std::string_view root, const backgroundKey& key);
base::Result<> writeBackgroundCache(std::string_view root, const backgroundPixels& bg);

// Resamples src (sw x sh, B, G, R, A) to dst (dw x dh) bilinearly; the
// stand-in for a background of another size until the exact one is ready.
void scaleBGRA(std::span<const std::uint8_t> src, int sw, int sh, std::span<std::uint8_t> dst, int dw, int dh);

// One thread that makes backgrounds on request, newest request first: a
// request made while another is being served replaces any that waits, and
// the result of a superseded request is dropped. Idle, the thread sleeps on
// a condition variable. `ready` is called on the renderer's thread after a
// result is stored; take() hands it over.
class backgroundRenderer {
 public:
  using renderFn = std::function<std::vector<std::uint8_t>(const backgroundKey&)>;
  using readyFn = std::function<void()>;

  // `cacheRoot` empty: no cache file is read or written. A renderer made
  // `held` has no thread until allowRendering(): request() reads the cache
  // file at once on the caller's thread (and calls no `ready`), and what has
  // to be drawn waits for the thread. A window starting up so lets its first
  // frame go out before the renderer competes with it: under Wine, a second
  // thread alone makes creating and showing the window several milliseconds
  // slower.
  enum class start { rendering, held };
  backgroundRenderer(renderFn render, readyFn ready, std::string cacheRoot, start mode = start::rendering);
  ~backgroundRenderer();
  backgroundRenderer(const backgroundRenderer&) = delete;
  backgroundRenderer& operator=(const backgroundRenderer&) = delete;

  // Asks for the background of `key`; nothing new when it is the key last
  // asked for.
  void request(const backgroundKey& key);
  // The background of the last request once it is made, once.
  std::optional<backgroundPixels> take();
  void allowRendering();
  // Waits, at most `limit`, while the last request is being read from its
  // cache file (not while it is rendered); true when its result is ready.
  bool waitWhileReading(std::chrono::milliseconds limit);

 private:
  void loop();

  renderFn render_;
  readyFn ready_;
  std::string root_;
  base::Mutex mu_;
  std::condition_variable cv_;
  std::optional<backgroundKey> asked_ GUARDED_BY(mu_);    // the last request
  std::optional<backgroundKey> pending_ GUARDED_BY(mu_);  // not yet started
  std::optional<backgroundPixels> done_ GUARDED_BY(mu_);  // of asked_
  bool reading_ GUARDED_BY(mu_) = false;                  // asked_ is being read from its file
  bool pendingRead_ GUARDED_BY(mu_) = false;              // pending_ is to be looked for in its file
  bool stop_ GUARDED_BY(mu_) = false;
  bool held_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace launcher
