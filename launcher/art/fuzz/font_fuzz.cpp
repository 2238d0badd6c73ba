// libFuzzer target: any bytes through ParseFont, then Text, rasterisation and
// a fill of the outlines, so every read of the font stays inside its bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/art/font.h"
#include "launcher/art/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  art::Font font;
  if (art::ParseFont(art::Bytes(data, size), &font)) return 0;
  // Fixed text plus the input's first bytes as text: any UTF-8, valid or not.
  const std::string_view head(reinterpret_cast<const char*>(data), size < 12 ? size : 12);
  for (std::string_view text : {std::string_view("CORVANTHIEL 0.1 \xe2\x80\xa6\xc2\xb7"), head}) {
    art::Path path;
    const art::TextResult r = font.Text(path, text, 4, 48, 32, 0.05);
    if (!r.Err) {
      art::Canvas c = art::NewCanvas(256, 64, art::Color{});
      c.FillPath(path, art::Solid(art::Accent));
    }
    (void)font.Measure(text, 32, -0.1);
    (void)font.CapHeight(32);
  }
  return 0;
}
