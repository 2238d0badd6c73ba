// Fitting text into the room a control has: a line cut to a width, a wrapped
// block cut to a number of lines, each ending in an ellipsis where something
// was cut. Measured with the window's own text metrics, so the cut text is
// exactly what the window's fonts fit; nothing is ever drawn past the edge of
// the box it was measured for, however long the text.
#pragma once

#include <string>
#include <string_view>

#include "launcher/window/layout.h"

namespace launcher {

// The ellipsis that ends a cut text (U+2026, three bytes of UTF-8).
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The longest start of `text` that ends on a whole UTF-8 character and is at
// most `bytes` long.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes);

// `text` when it measures at most `width`; else the longest start of it,
// trailing blanks dropped, followed by the ellipsis, that does; the ellipsis
// alone when not even that fits, and "" for a width of 0 or less.
std::string fitLine(const textMetrics& m, fontRole role, std::string_view text, int width);

// `text` when, wrapped to `width`, it takes at most `lines` lines; else the
// longest start of it followed by the ellipsis that does (as for fitLine).
// "" when no line fits.
std::string fitBox(const textMetrics& m, fontRole role, std::string_view text, int width, int lines);

// How many whole lines of a style fit in a height: at least 1 when the height
// holds one line, else 0.
int linesIn(const textMetrics& m, fontRole role, int height);

}  // namespace launcher
