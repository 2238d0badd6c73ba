// Internals of the TrueType reader, shared by its source and its tests; not
// part of the library's interface.
#pragma once

#include <cstdint>

namespace art {

// Glyph outlines visited for one requested glyph, components included. Real
// composites have a handful of components; a crafted font that references
// itself with many components per level would otherwise take exponential time.
constexpr int kOutlineBudget = 4096;

// Points charged for one requested glyph: every point decoded from a glyf
// record (the contours that are drawn and the ones too short to draw, in
// simple glyphs and in every component of a composite) plus every polygon
// point added to the path. Real glyphs stay within a few thousand; crafted
// ones could otherwise decode or repeat 65,535-point glyphs until time or
// memory run out.
constexpr int64_t kPointBudget = int64_t(1) << 18;

}  // namespace art
