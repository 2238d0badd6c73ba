// The launcher window's painting, the portable part, beside the 16 ms frame
// of a 60 Hz display: the background the renderer thread makes for a new size
// or appearance (photo decoding, backdrop, lockup, conversion to the DIB's
// bytes) at k = 1, 1.5 and 2; what the window thread itself does about the
// background on a DPI change before it repaints (the previous background
// scaled to the new size, as a stand-in until the exact one is made); the
// background read back from its cache file and verified, as a start at a size
// met before does it; and one repaint of the progress meter as the animation
// timer asks for it 30 times a second (the background under the meter, the
// meter, its caption's measurement, conversion). The GDI fonts, text and
// BitBlt of the Windows build are not included.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/art/font.h"
#include "launcher/window/background.h"
#include "launcher/window/paint_plan.h"

namespace {

using namespace launcher;

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

const std::vector<std::uint8_t>& backdrop() {
  static const std::vector<std::uint8_t> bytes = readFile(std::string(LAUNCHER_ASSETS_DIR) + "/backdrop.jpg");
  return bytes;
}

const std::vector<std::uint8_t>& michroma() {
  static const std::vector<std::uint8_t> bytes = readFile(std::string(LAUNCHER_FONT_DIR) + "/Michroma.ttf");
  return bytes;
}

// Text widths as the window's fonts roughly give them; only the meter's
// caption is measured during a meter repaint.
class fixedMetrics : public textMetrics {
 public:
  explicit fixedMetrics(double k) : k_(k) {}
  int measure(fontRole, std::string_view text) const override {
    return static_cast<int>(std::lround(static_cast<double>(text.size()) * 13 * k_));
  }
  int wrapHeight(fontRole role, std::string_view, int, int) const override { return line(role); }
  int line(fontRole role) const override { return static_cast<int>(std::lround(specOf(role).size * 1.4 * k_)); }

 private:
  double k_;
};

void BM_RenderBackground(benchmark::State& state) {
  const double k = static_cast<double>(state.range(0)) / 100;
  art::Font brand;
  if (art::ParseFont(michroma(), &brand)) {
    state.SkipWithError("Michroma.ttf does not parse");
    return;
  }
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(clientWidth(k)) * static_cast<std::size_t>(clientHeight(k)) *
                                4);
  for (auto _ : state) {
    const art::Canvas c = backgroundCanvas(k, normalPalette(), contrastMode::Normal, backdrop(), &brand);
    c.PutBGRA(dib);
    benchmark::DoNotOptimize(dib.data());
  }
}
BENCHMARK(BM_RenderBackground)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

// The background of k = 1 rendered once, as B, G, R, A bytes.
const std::vector<std::uint8_t>& backgroundAt1() {
  static const std::vector<std::uint8_t> bytes = [] {
    art::Font brand;
    const bool parsed = !art::ParseFont(michroma(), &brand);
    const art::Canvas c =
        backgroundCanvas(1, normalPalette(), contrastMode::Normal, backdrop(), parsed ? &brand : nullptr);
    std::vector<std::uint8_t> out(c.Pix.size());
    c.PutBGRA(out);
    return out;
  }();
  return bytes;
}

// A DPI change from 96 dpi to k: the stand-in the window shows at once.
void BM_DpiChangeStandIn(benchmark::State& state) {
  const double k = static_cast<double>(state.range(0)) / 100;
  const std::vector<std::uint8_t>& from = backgroundAt1();
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(clientWidth(k)) * static_cast<std::size_t>(clientHeight(k)) *
                                4);
  for (auto _ : state) {
    scaleBGRA(from, clientWidth(1), clientHeight(1), dib, clientWidth(k), clientHeight(k));
    benchmark::DoNotOptimize(dib.data());
  }
}
BENCHMARK(BM_DpiChangeStandIn)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

// A start at a size met before: the cache file read and its pixels verified.
void BM_CachedBackgroundRead(benchmark::State& state) {
  const double k = static_cast<double>(state.range(0)) / 100;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("paint-bench-" + std::to_string(state.range(0)));
  std::filesystem::create_directories(dir);
  const backgroundKey key{clientWidth(k), clientHeight(k), k, contrastMode::Normal, "bench"};
  backgroundPixels bg{key,
                      std::vector<std::uint8_t>(static_cast<std::size_t>(key.w) * static_cast<std::size_t>(key.h) * 4)};
  scaleBGRA(backgroundAt1(), clientWidth(1), clientHeight(1), bg.bgra, key.w, key.h);
  if (!writeBackgroundCache(dir.string(), bg)) {
    state.SkipWithError("cannot write the cache file");
    return;
  }
  for (auto _ : state) {
    auto read = readBackgroundCache(dir.string(), key);
    if (!read) {
      state.SkipWithError("the cache file does not read back");
      break;
    }
    benchmark::DoNotOptimize(read->bgra.data());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CachedBackgroundRead)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMillisecond);

// One animation frame of the indeterminate meter at its place in the window.
void BM_MeterRepaint(benchmark::State& state) {
  const double k = static_cast<double>(state.range(0)) / 100;
  art::Font brand;
  if (art::ParseFont(michroma(), &brand)) {
    state.SkipWithError("Michroma.ttf does not parse");
    return;
  }
  const art::Canvas background = backgroundCanvas(k, normalPalette(), contrastMode::Normal, backdrop(), &brand);
  std::vector<std::uint8_t> bg(background.Pix.size());
  background.PutBGRA(bg);

  const int x = px(k, 28), y = px(k, 418), W = px(k, 300) + px(k, 24), H = px(k, 88);
  view v;
  v.progress.visible = true;
  v.progress.title = "Checking for updates";
  v.progress.fraction = -1;
  binding b;
  b.name = v.progress.accessibleName();
  paintSetting s;
  s.k = k;
  s.brandOutline = true;
  const fixedMetrics metrics(k);
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 4);
  int frame = 0;
  for (auto _ : state) {
    s.phase = (frame++ % 54) / 54.0;
    copyUnder(bg, background.W, background.H, x, y, dib, W, H);
    art::Canvas c = art::FromBGRA(dib, W, H);
    auto text = paintControl(c, 5, itemLook{}, v, b, s, metrics);
    c.PutBGRA(dib);
    benchmark::DoNotOptimize(dib.data());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_MeterRepaint)->Arg(100)->Arg(150)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("frame budget", "16 ms (60 Hz); the meter repaints every 33 ms while it animates");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
