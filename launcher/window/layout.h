// The window's fixed design in numbers: the design-unit scale, the nine text
// styles and where each of the eleven controls goes for a given view. Pure
// arithmetic over measured text, so it is the same in every build; the window
// supplies the measurements from its own fonts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/model/control_ids.h"
#include "launcher/model/view.h"

namespace launcher {

// Design units (the client area is 960 x 560 of them) to pixels at a scale
// factor k = DPI / 96: round(v * k), halves away from zero.
int px(double k, double v);

// The nine text styles of the window.
enum class fontRole : int { wordmark, button, meter, kicker, headline, body, mono, status, pill };
inline constexpr int kFontCount = 9;

struct fontSpec {
  const wchar_t* face;
  double size;      // design units
  double capRatio;  // cap height / size of the face
  double tracking;  // extra design units after every character
};
const fontSpec& specOf(fontRole role);

// The LOGFONTW height of a style at scale k: negative, a character height in
// pixels; and its tracking in whole pixels.
int fontHeight(fontRole role, double k);
int fontTracking(fontRole role, double k);

// Text measurements in pixels, from the window's fonts.
class textMetrics {
 public:
  virtual ~textMetrics() = default;
  // Width of one line; the tracking after the last character does not count.
  virtual int measure(fontRole role, std::string_view text) const = 0;
  // Height of the text wrapped to `width`, at most `lines` lines; 0 when empty.
  virtual int wrapHeight(fontRole role, std::string_view text, int width, int lines) const = 0;
  virtual int line(fontRole role) const = 0;
};

struct rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const rect&) const = default;
};

// Rectangles of the controls, indexed by control id - kFirstControl.
using layoutRects = std::array<rect, kControlCount>;

// Places every control for the view. `channelLabel` is the channel button's
// label; `lockupWidth` the width of the brand lockup drawn into the
// background, when the wordmark outline font is available.
layoutRects layoutFor(const view& v, std::string_view channelLabel, double k, const textMetrics& metrics,
                      std::optional<int> lockupWidth);

// ASCII letters in upper case; everything else unchanged.
std::string upper(std::string_view s);

// The client area in pixels at scale k.
int clientWidth(double k);
int clientHeight(double k);

}  // namespace launcher
