// A small TrueType outline reader: the table directory, a format-4 character
// map, simple and composite glyf outlines flattened into Path polygons, and
// horizontal advances. No hinting, kerning or vertical metrics.
//
// A Font keeps views into the font file's bytes; the caller keeps them alive
// and unchanged. Every read is bounds-checked against those bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "launcher/art/raster.h"

namespace art {

// The one error of the reader, whatever is wrong with the font.
struct FontError {
  static constexpr std::string_view kText = "art: unsupported or malformed TrueType font";
  std::string_view text() const { return kText; }
};
// Empty on success.
using FontStatus = std::optional<FontError>;

// A 2x3 transform: (x, y) -> (a*x + c*y + e, b*x + d*y + f).
struct affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Point at(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
};

using Bytes = std::span<const uint8_t>;

struct TextResult {
  double Advance = 0;
  FontStatus Err;
};

struct Font {
  double upem = 0;
  double capHeight = 0;
  Bytes cmap;  // the chosen format-4 subtable to the end of the cmap table
  Bytes hmtx;
  Bytes loca;
  Bytes glyf;
  bool longLoca = false;
  int glyphs = 0;
  int hMetrics = 0;

  // The glyph of a code point; 0 when unmapped.
  int index(int32_t c) const;
  // The glyph's glyf record; empty for empty or invalid glyphs.
  Bytes glyphData(int g) const;
  // Advance width in font units.
  double advance(int g) const;
  double CapHeight(double size) const { return capHeight * size / upem; }
  // Adds the glyph's contours, mapped by t, to the path.
  FontStatus outline(Path& path, int g, int depth, const affine& t) const;
  // Adds the components of a composite glyph (its body after the header).
  FontStatus composite(Path& path, Bytes body, int depth, const affine& t) const;
  // Adds the outlines of a UTF-8 string with its baseline at y, starting at x;
  // tracking is a fraction of size added between glyphs. Answers the pen
  // advance (0 on error).
  TextResult Text(Path& path, std::string_view text, double x, double y, double size, double tracking) const;
  // The width Text would advance, never below 0.
  double Measure(std::string_view text, double size, double tracking) const;
};

// The only constructor of a Font.
FontStatus ParseFont(Bytes data, Font* font);

}  // namespace art
