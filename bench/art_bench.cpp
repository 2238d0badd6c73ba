// The art library on the window's canvas size: a representative frame of
// shapes, gradients and glows on a 960x560 canvas, the wordmark at 46 and 92
// pixels, the box blur alone over a range of radii (its cost must not grow
// with the radius), the backdrop photo's decoding and resampling, and the
// application icon.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "launcher/art/brand.h"
#include "launcher/art/font.h"
#include "launcher/art/photo.h"
#include "launcher/art/raster.h"
#include "launcher/art/scene.h"

namespace {

using namespace art;

constexpr int kW = 960, kH = 560;

void drawFrame(Canvas& c) {
  Path ground;
  ground.Rect(0, 0, kW, kH);
  c.FillPath(ground, Linear(0, 0, 0, kH, Ground, Panel));
  // Three panels with rims and glows.
  for (int i = 0; i < 3; ++i) {
    const double x = 40 + i * 300;
    Path rim, plate;
    rim.ChamferRing(x, 60, 280, 180, 20, 2);
    plate.add(Chamfer(x + 2, 62, 276, 176, 18.8), true);
    c.GlowPath(rim, Solid(Accent), 8, 0.6);
    c.FillPath(plate, Linear(x, 60, x + 280, 240, Panel, TileTop));
    c.FillPath(rim, Solid(Accent));
  }
  // Buttons and a progress meter.
  for (int i = 0; i < 4; ++i) {
    Path b;
    b.add(RoundRect(40 + i * 150, 460, 130, 40, 8), true);
    c.FillPath(b, Solid(i == 0 ? Accent : Hairline));
  }
  Path track, fill;
  track.add(RoundRect(40, 400, 880, 12, 6), true);
  fill.add(clipX(RoundRect(40, 400, 880, 12, 6), 40, 600), true);
  c.FillPath(track, Solid(Panel));
  c.GlowPath(fill, Solid(Accent), 6, 0.9);
  c.FillPath(fill, Linear(40, 0, 600, 0, footShade, headTint));
  // Icons: rings and dots.
  for (int i = 0; i < 6; ++i) {
    Path ring;
    ring.Ellipse(700 + i * 40, 480, 14, 14);
    ring.Hole(ellipse(700 + i * 40, 480, 11, 11));
    c.FillPath(ring, Solid(Sub));
  }
  Path orb;
  orb.Ellipse(820, 320, 40, 40);
  c.GlowPath(orb, Solid(Accent), 20, 1);
}

void BM_Frame(benchmark::State& state) {
  for (auto _ : state) {
    Canvas c = NewCanvas(kW, kH, Color{});
    drawFrame(c);
    benchmark::DoNotOptimize(c.Pix.data());
  }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond);

void BM_FrameToBGRA(benchmark::State& state) {
  Canvas c = NewCanvas(kW, kH, Color{});
  drawFrame(c);
  std::vector<uint8_t> out(size_t(4 * kW * kH));
  for (auto _ : state) {
    c.PutBGRA(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FrameToBGRA)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& michroma() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream f(std::string(ART_FONT_DIR) + "/Michroma.ttf", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// Outlines, rasterisation, a glow and a gradient fill of the wordmark.
void BM_Wordmark(benchmark::State& state) {
  Font font;
  if (ParseFont(michroma(), &font)) {
    state.SkipWithError("Michroma.ttf does not parse");
    return;
  }
  const double size = double(state.range(0));
  Canvas c = NewCanvas(kW, kH, Ground);
  for (auto _ : state) {
    Path word;
    const double w = font.Measure("CORVANTHIEL", size, 0.08);
    font.Text(word, "CORVANTHIEL", (kW - w) / 2, 300, size, 0.08);
    c.GlowPath(word, Solid(Accent), size / 8, 0.7);
    c.FillPath(word, Linear(0, 300 - font.CapHeight(size), 0, 300, Mark, Ink));
    benchmark::DoNotOptimize(c.Pix.data());
  }
}
BENCHMARK(BM_Wordmark)->Arg(46)->Arg(92)->Unit(benchmark::kMicrosecond);

// The blur of a fixed 600x300 mask whose values are all well above 0 (so no
// denormal tails), over radii from 1 to 256: the same work whatever the radius.
void BM_Blur(benchmark::State& state) {
  Mask base{0, 0, 600, 300, {}};
  base.A.resize(600 * 300);
  for (size_t i = 0; i < base.A.size(); ++i) base.A[i] = 0.25f + 0.5f * float((i * 7919) % 1000) / 1000;
  for (auto _ : state) {
    Mask m = base;
    m.Blur(double(state.range(0)));
    benchmark::DoNotOptimize(m.A.data());
  }
}
BENCHMARK(BM_Blur)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// The same on a rasterised shape in a wide margin, as glows are drawn: the
// zero margin fills with tiny values as the radius grows, which costs a little
// more per value but no more passes.
void BM_BlurShape(benchmark::State& state) {
  Path p;
  p.Rect(200, 100, 200, 100);
  const Mask base = p.Rasterize(600, 300, 300);
  for (auto _ : state) {
    Mask m = base;
    m.Blur(double(state.range(0)));
    benchmark::DoNotOptimize(m.A.data());
  }
}
BENCHMARK(BM_BlurShape)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& backdropJPEG() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream f(std::string(ART_ASSETS_DIR) + "/backdrop.jpg", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// Decoding the shipped 1600x900 backdrop photo, as the window does for every
// background it renders.
void BM_DecodePhoto(benchmark::State& state) {
  for (auto _ : state) {
    auto photo = DecodePhoto(backdropJPEG());
    if (!photo) {
      state.SkipWithError("backdrop.jpg does not decode");
      return;
    }
    benchmark::DoNotOptimize(photo->pix.data());
  }
}
BENCHMARK(BM_DecodePhoto)->Unit(benchmark::kMillisecond);

// The window's background at 96, 144 and 192 dpi: the photo resampled to
// cover the window (reducing at 96 dpi, enlarging at 192) and its two veils.
void BM_Backdrop(benchmark::State& state) {
  const auto photo = DecodePhoto(backdropJPEG());
  if (!photo) {
    state.SkipWithError("backdrop.jpg does not decode");
    return;
  }
  const double k = double(state.range(0)) / 96;
  Canvas c = NewCanvas(int(kW * k), int(kH * k), Color{});
  for (auto _ : state) {
    Backdrop(c, *photo);
    benchmark::DoNotOptimize(c.Pix.data());
  }
}
BENCHMARK(BM_Backdrop)->Arg(96)->Arg(144)->Arg(192)->Unit(benchmark::kMillisecond);

// The application icon at the sizes of the icon resource.
void BM_Icon(benchmark::State& state) {
  for (auto _ : state) {
    Canvas c = Icon(int(state.range(0)));
    benchmark::DoNotOptimize(c.Pix.data());
  }
}
BENCHMARK(BM_Icon)->Arg(16)->Arg(48)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
