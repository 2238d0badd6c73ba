/*
 * Builds both palettes by position, so the values must keep the field order of palette.
 */
#include "launcher/window/palette.h"

namespace launcher {

palette normalPalette() {
  return palette{
      art::Ground, art::Ink,      art::Body, art::Sub, art::Dim,  art::Color{62 / 255.0f, 82 / 255.0f, 92 / 255.0f, 1},
      art::Accent, art::OnAccent, art::Warn, art::Bad, art::Good, art::Hairline,
  };
}

// Red is the low byte and the top byte is ignored: 0x00336699 gives red 0x99, green 0x66, blue
// 0x33.
art::Color fromColorRef(std::uint32_t ref) {
  return art::Color{static_cast<float>(ref & 0xFF) / 255.0f, static_cast<float>((ref >> 8) & 0xFF) / 255.0f,
                    static_cast<float>((ref >> 16) & 0xFF) / 255.0f, 1.0f};
}

palette contrastPalette(const systemColors& sys) {
  // Warn, bad and good share this colour, so high contrast does not tell them apart by colour.
  const art::Color text = fromColorRef(sys.windowText);
  return palette{
      fromColorRef(sys.window),        text, text, text, text, fromColorRef(sys.grayText), fromColorRef(sys.highlight),
      fromColorRef(sys.highlightText), text, text, text, text,
  };
}

}  // namespace launcher
