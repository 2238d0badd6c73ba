// The window's twelve colours: the dark design palette, or one made of the
// system's colours when high contrast is on.
#pragma once

#include <cstdint>

#include "launcher/art/raster.h"

namespace launcher {

struct palette {
  art::Color ground;    // window background, title bar
  art::Color text;      // main text, focus rings
  art::Color body;      // detail text
  art::Color sub;       // secondary text, notes
  art::Color dim;       // code line
  art::Color disabled;  // disabled labels
  art::Color accent;    // accent, pressed text, underline
  art::Color onAccent;  // label on the accent button
  art::Color warn;      // warning tone and lamp
  art::Color bad;       // error tone
  art::Color good;      // good lamp
  art::Color hairline;  // window border
};

palette normalPalette();

// The system colours a high-contrast palette is made of, as Windows colour
// references (0x00BBGGRR).
struct systemColors {
  std::uint32_t windowText = 0, window = 0, grayText = 0, highlight = 0, highlightText = 0;
};
palette contrastPalette(const systemColors& sys);

// A Windows colour reference as a colour with alpha 1.
art::Color fromColorRef(std::uint32_t ref);

}  // namespace launcher
