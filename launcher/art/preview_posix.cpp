// Renders the art library's artwork as the window would show it to a PNG, so
// it can be looked at: the backdrop photo with its veils, the lockup, and
// every scene primitive in its states, at a DPI scale factor (1 = 96 dpi).
//
// Usage: art-preview [OUT.png] [SCALE]
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/art/brand.h"
#include "launcher/art/font.h"
#include "launcher/art/photo.h"
#include "launcher/art/raster.h"
#include "launcher/art/scene.h"

namespace {

// Most significant byte first, as PNG stores its integers: a width of 960 (0x3C0) becomes 00 00 03
// C0.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// The length field counts the data alone, while the CRC covers type and data but not the length;
// that is why start is taken only after the length is out. type must hold at least four
// characters.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  put32(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, uint32_t(crc32(0, &out[start], uInt(out.size() - start))));
}

// Builds the whole file in memory and writes it in one go. A path that cannot be opened leaves the
// stream failed, so the write does nothing and the result is false.
bool writePNG(const std::string& path, const art::ImageRGBA& img) {
  std::vector<uint8_t> raw;
  raw.reserve(size_t(img.H) * (size_t(img.W) * 4 + 1));
  for (int y = 0; y < img.H; ++y) {
    raw.push_back(0);  // no filter
    const auto row = img.Pix.begin() + ptrdiff_t(y) * img.W * 4;
    raw.insert(raw.end(), row, row + img.W * 4);
  }
  // compressBound gives the worst-case size, so compress2 cannot run out of room. size is the
  // capacity going in and the real length coming out, hence the resize afterwards.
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

// A file that cannot be opened yields an empty vector, not an error; for the photo, DecodePhoto
// then reports it.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace art;
  const std::string outPath = argc > 1 ? argv[1] : "art-preview.png";
  const double k = argc > 2 ? std::atof(argv[2]) : 1.0;
  // Written as a negated range so that NaN is refused too. Text that atof cannot read becomes 0
  // and ends here as well.
  if (!(k >= 0.5 && k <= 4)) {
    std::fprintf(stderr, "art-preview: scale must lie between 0.5 and 4\n");
    return 2;
  }
  const std::string fontDir = ART_FONT_DIR;
  const std::string photoPath = ART_ASSETS_DIR "/backdrop.jpg";
  // Rounds after scaling, so layout positions land on whole device pixels: 15 at scale 1.5 is 22.5
  // and becomes 23.
  const auto px = [k](double v) { return std::round(v * k); };

  // The window's background: the photo, its veils and the lockup.
  Canvas c = NewCanvas(int(px(960)), int(px(560)), Ground);
  const auto photo = DecodePhoto(readFile(photoPath));
  if (!photo) {
    std::fprintf(stderr, "art-preview: %s: %s\n", photoPath.c_str(), std::string(photo.error().text()).c_str());
    return 1;
  }
  Backdrop(c, *photo);
  const std::vector<uint8_t> michromaBytes = readFile(fontDir + "/Michroma.ttf");
  const std::vector<uint8_t> plexBytes = readFile(fontDir + "/IBMPlexSans.ttf");
  Font michroma, plex;
  // The pairs hold pointers so that ParseFont fills michroma and plex themselves rather than
  // copies.
  for (const auto& [bytes, font] : {std::pair{&michromaBytes, &michroma}, std::pair{&plexBytes, &plex}}) {
    if (auto err = ParseFont(*bytes, font)) {
      std::fprintf(stderr, "art-preview: %s\n", std::string(err->text()).c_str());
      return 1;
    }
  }
  if (auto err = Lockup(c, michroma, px(40), px(40), px(46))) {
    std::fprintf(stderr, "art-preview: %s\n", std::string(err->text()).c_str());
    return 1;
  }

  // Stand-ins for the texts the window draws with GDI.
  const auto text = [&](const char* s, double x, double y, double size, Color colour) {
    // Position and size arrive in 96-dpi units and are scaled here. The fill composites over what
    // is already there, so a label has to be drawn after the control it sits on.
    Path p;
    plex.Text(p, s, px(x), px(y), px(size), 0);
    c.FillPath(p, Solid(colour));
  };
  text("Update available", 40, 170, 30, Ink);
  text("Corvanthiel 0.4.2 \xc2\xb7 stable channel \xc2\xb7 1.8 GB to download", 40, 204, 15, Sub);

  // The controls of the window in their different states.
  Meter(c, Sweep::Moving, px(40), px(392), px(520), px(12), k, 0.62, 0);
  // The escapes are the UTF-8 bytes of an ellipsis. The space after them matters: a hex escape
  // takes in every hex digit that follows. The 62 repeats the 0.62 given to the meter, so change
  // both together.
  text("Downloading \xe2\x80\xa6 62 %", 40, 380, 13, Body);
  Meter(c, Sweep::Moving, px(40), px(420), px(520), px(6), k, -1, 0.6);
  Plate(c, {.hot = true, .focused = true}, px(40), px(456), px(196), px(52), k);
  text("Update", 104, 490, 20, OnAccent);
  Plate(c, {}, px(256), px(456), px(150), px(52), k);
  text("Play", 310, 490, 20, OnAccent);
  Plate(c, {.pressed = true}, px(426), px(456), px(64), px(52), k);
  // 458, 482 is the middle of the plate above: 426 + 64/2 and 456 + 52/2.
  Gear(c, px(458), px(482), px(11), OnAccent);
  Plate(c, {.disabled = true}, px(510), px(456), px(150), px(52), k);
  text("Repair", 556, 490, 20, Dim);

  Glass(c, Hover::On, px(760), px(40), px(160), px(36), px(18), k);
  text("Stable", 782, 64, 15, Ink);
  Caret(c, px(896), px(58), px(10), Ink);
  Glass(c, Hover::Off, px(716), px(40), px(36), px(36), px(18), k);
  Gear(c, px(734), px(58), px(10), Body);
  Dot(c, px(46), px(246), px(4), k, Good);
  text("Installed 0.4.1", 58, 251, 13, Body);
  Dot(c, px(178), px(246), px(4), k, Warn);
  text("Update check: new release", 190, 251, 13, Body);
  // The line width is held at one pixel or more: at scale 0.5 it is still 1.
  Ring(c, px(40), px(280), px(300), px(60), px(10), std::max(1.0, k), Hairline);
  RoundRing(c, px(360), px(280), px(200), px(60), px(12), std::max(1.0, k), Accent.Alpha(0.35f));
  Box(c, px(372), px(292), px(4), px(36), Bad);
  text("Disk almost full", 388, 316, 14, Body);
  FocusRing(c, px(40), px(280), px(300), px(60), px(10), k);

  // Image() divides the alpha back out, because the PNG is written as straight-alpha RGBA.
  if (!writePNG(outPath, c.Image())) {
    std::fprintf(stderr, "art-preview: cannot write %s\n", outPath.c_str());
    return 1;
  }
  std::printf("%s\n", outPath.c_str());
  return 0;
}
