// Renders sample artwork of the art library to a PNG (straight alpha), so the
// output can be looked at: shapes, a glow, gradients and the wordmark.
//
// Usage: art-preview [OUT.png] [FONT.ttf]
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/art/font.h"
#include "launcher/art/raster.h"

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, uint32_t(crc32(0, &out[start], uInt(out.size() - start))));
}

bool writePNG(const std::string& path, const art::ImageRGBA& img) {
  std::vector<uint8_t> raw;
  raw.reserve(size_t(img.H) * (size_t(img.W) * 4 + 1));
  for (int y = 0; y < img.H; ++y) {
    raw.push_back(0);  // no filter
    const auto row = img.Pix.begin() + ptrdiff_t(y) * img.W * 4;
    raw.insert(raw.end(), row, row + img.W * 4);
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(size);
  if (compress2(z.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
  z.resize(size);
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, uint32_t(img.W));
  put32(ihdr, uint32_t(img.H));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  return bool(f);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace art;
  const std::string outPath = argc > 1 ? argv[1] : "art-preview.png";
  const std::string fontPath = argc > 2 ? argv[2] : std::string(ART_FONT_DIR) + "/Michroma.ttf";

  Canvas c = NewCanvas(960, 560, Color{});
  // A translucent ground shows off the straight-alpha output at the edges.
  Path ground;
  ground.add(RoundRect(8, 8, 944, 544, 24), true);
  c.FillPath(ground, Linear(0, 0, 0, 560, Ground, Panel.Alpha(0.92f)));

  Path panel;
  panel.ChamferRing(40, 40, 420, 220, 28, 2);
  c.GlowPath(panel, Solid(Accent), 10, 0.8);
  c.FillPath(panel, Solid(Accent));
  Path plate;
  plate.add(Chamfer(44, 44, 412, 212, 26.8), true);
  c.FillPath(plate, Linear(44, 44, 456, 256, Panel, TileTop));

  Path orb;
  orb.Ellipse(640, 150, 90, 90);
  c.GlowPath(orb, Solid(Accent), 24, 1.2);
  c.FillPath(orb, Linear(550, 60, 730, 240, footLight, armShade));
  Path ring;
  ring.Ellipse(820, 150, 60, 40);
  ring.Hole(ellipse(820, 150, 40, 24));
  c.FillPath(ring, Solid(Warn));

  Path meter, fill;
  meter.add(RoundRect(40, 300, 880, 14, 7), true);
  fill.add(clipX(RoundRect(40, 300, 880, 14, 7), 40, 560), true);
  c.FillPath(meter, Solid(Hairline));
  c.GlowPath(fill, Solid(Accent), 6, 0.9);
  c.FillPath(fill, Linear(40, 0, 560, 0, footShade, headTint));

  const Color swatches[] = {Good, Warn, Bad, Sub, Dim, creaseTint};
  for (int i = 0; i < 6; ++i) {
    Path s;
    s.Rect(40 + i * 60.5, 340.25, 48, 24);
    c.FillPath(s, Solid(swatches[i]));
  }

  std::ifstream f(fontPath, std::ios::binary);
  const std::vector<uint8_t> fontBytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Font font;
  if (auto err = ParseFont(fontBytes, &font)) {
    std::fprintf(stderr, "art-preview: %s: %s\n", fontPath.c_str(), std::string(err->text()).c_str());
    return 1;
  }
  for (const auto& [size, y, tracking] : {std::tuple{46.0, 440.0, 0.12}, std::tuple{80.0, 525.0, 0.02}}) {
    const double w = font.Measure("CORVANTHIEL", size, tracking);
    Path word;
    if (auto r = font.Text(word, "CORVANTHIEL", (960 - w) / 2, y, size, tracking); r.Err) {
      std::fprintf(stderr, "art-preview: %s\n", std::string(r.Err->text()).c_str());
      return 1;
    }
    c.GlowPath(word, Solid(Accent), size / 8, 0.7);
    c.FillPath(word, Linear(0, y - font.CapHeight(size), 0, y, Mark, Ink));
  }

  if (!writePNG(outPath, c.Image())) {
    std::fprintf(stderr, "art-preview: cannot write %s\n", outPath.c_str());
    return 1;
  }
  std::printf("%s\n", outPath.c_str());
  return 0;
}
