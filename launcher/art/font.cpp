/*
 * Reads TrueType fonts and turns text into flattened outlines. ParseFont checks the table
 * directory and stores views into the caller's buffer, so that buffer must outlive the Font. Text
 * decodes UTF-8, maps each code point to a glyph through index, and has an Outliner append the
 * glyph's contours to the path while advance moves the pen. Composite glyphs send outline and
 * composite calling each other, bounded by depth and by two budgets that one Outliner shares
 * across the whole glyph. Measure walks the text in the same way without drawing.
 */
#include "launcher/art/font.h"

#include <algorithm>
#include <array>
#include <vector>

#include "launcher/art/font_internal.h"

namespace art {

namespace {

// Font data is big-endian. None of these readers checks bounds, so the caller must have made sure
// that the bytes exist.
uint16_t u16(Bytes b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
int16_t i16(Bytes b, size_t at) { return int16_t(u16(b, at)); }
uint32_t u32(Bytes b, size_t at) { return uint32_t(u16(b, at)) << 16 | u16(b, at + 2); }
// The factor is 1/16384: the stored value 0x4000 gives 1.0 and 0xC000 gives -1.0.
double f2dot14(Bytes b, size_t at) { return i16(b, at) * 0.00006103515625; }

FontStatus malformed() { return FontError{}; }

// Decodes one code point at i (advancing i); invalid sequences give U+FFFD
// and consume one byte.
int32_t decodeUtf8(std::string_view s, size_t& i) {
  const auto b0 = uint8_t(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  int32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text also costs a single byte, so the lone bytes E2 82
  // give two replacement characters.
  if (i + size_t(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = uint8_t(s[i + size_t(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  // Surrogates and values past 0x10FFFF are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += size_t(len);
  return cp;
}

struct Outliner {
  const Font& font;
  int budget = kOutlineBudget;
  int64_t points = kPointBudget;

  FontStatus outline(Path& path, int g, int depth, const affine& t);
  FontStatus composite(Path& path, Bytes body, int depth, const affine& t);
};

FontStatus Outliner::outline(Path& path, int g, int depth, const affine& t) {
  const Bytes data = font.glyphData(g);
  // An empty glyph, such as a space, is a success that adds nothing, and it is not charged to the
  // budget.
  if (data.empty()) return {};
  // The top glyph has depth 0, so components may nest four levels below it. This also ends a
  // composite that refers to itself.
  if (data.size() < 10 || depth > 4) return malformed();
  if (--budget < 0) return malformed();
  const int n = i16(data, 0);
  if (n < 0) return composite(path, data.subspan(10), depth, t);
  if (data.size() < 2 * size_t(n) + 12) return malformed();
  if (n == 0) return {};
  std::vector<int> endPts(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) endPts[size_t(i)] = u16(data, 10 + 2 * size_t(i));
  const int numPoints = endPts[size_t(n - 1)] + 1;
  // Charged before anything is decoded: contours too short to draw cost the
  // same decoding work as the ones that are drawn.
  points -= numPoints;
  if (points < 0) return malformed();
  // Skips the ten-byte header, the n end points, the two-byte instruction length and the
  // instructions themselves.
  size_t pos = 12 + 2 * size_t(n) + u16(data, 10 + 2 * size_t(n));

  std::vector<uint8_t> flags;
  flags.reserve(size_t(numPoints));
  while (int(flags.size()) < numPoints) {
    if (pos >= data.size()) return malformed();
    const uint8_t f = data[pos++];
    flags.push_back(f);
    // Bit 8 says that the next byte holds how many more times this flag repeats. A run longer than
    // the points still needed is cut short.
    if (f & 8) {
      if (pos >= data.size()) return malformed();
      int repeat = data[pos++];
      while (repeat-- > 0 && int(flags.size()) < numPoints) flags.push_back(f);
    }
  }

  std::vector<Point> pts(static_cast<size_t>(numPoints));
  // Coordinates are stored as differences and summed in v. With the short bit set, one byte holds
  // the size and the other bit its sign; without it, the other bit means unchanged, and otherwise
  // a signed 16-bit difference follows.
  const auto coords = [&](uint8_t shortBit, uint8_t sameBit, double Point::*field) -> bool {
    double v = 0;
    for (int i = 0; i < numPoints; ++i) {
      const uint8_t f = flags[size_t(i)];
      if (f & shortBit) {
        if (pos + 1 > data.size()) return false;
        const double d = data[pos++];
        v += (f & sameBit) ? d : -d;
      } else if (!(f & sameBit)) {
        if (pos + 2 > data.size()) return false;
        v += i16(data, pos);
        pos += 2;
      }
      pts[size_t(i)].*field = v;
    }
    return true;
  };
  // All x values come before the y values in the data and pos runs on from one call to the next,
  // so X must be read first.
  if (!coords(2, 16, &Point::X) || !coords(4, 32, &Point::Y)) return malformed();

  int s = 0;
  for (int i = 0; i < n; ++i) {
    const int e = endPts[size_t(i)];
    // End points must not run backwards or past the decoded points; the indexing in pt and on
    // depends on this check.
    if (e < s || e >= numPoints) return malformed();
    const int count = e - s + 1;
    const auto pt = [&](int k) { return pts[size_t(s) + size_t(k % count)]; };
    const auto on = [&](int k) { return (flags[size_t(s) + size_t(k % count)] & 1) != 0; };
    int first = -1;
    for (int k = 0; k < count; ++k) {
      if (on(k)) {
        first = k;
        break;
      }
    }
    Point cur;
    int origin;
    if (first >= 0) {
      cur = pt(first);
      origin = first + 1;
    } else {
      // A contour with no on-curve point starts midway between its first two control points. The
      // walk begins at point 1 and ends with point 0 as control, which leads back to that same
      // midpoint.
      const Point a = pt(0), b = pt(1);
      cur = {(a.X + b.X) * 0.5, (a.Y + b.Y) * 0.5};
      origin = 1;
    }
    std::vector<Point> out;
    out.push_back(t.at(cur.X, cur.Y));
    for (int j = 0; j < count; ++j) {
      const int k = origin + j;
      const Point q = pt(k);
      if (on(k)) {
        out.push_back(t.at(q.X, q.Y));
        cur = q;
        continue;
      }
      Point end = pt(k + 1);
      if (on(k + 1)) {
        ++j;  // the curve's end point is consumed
      } else {
        // Two control points in a row imply an on-curve point halfway between them.
        end = {(q.X + end.X) * 0.5, (q.Y + end.Y) * 0.5};
      }
      // Each quadratic curve becomes eight chords. m = 8 gives u = 1 and thus the exact end point,
      // so neighbouring pieces join without a gap.
      for (int m = 1; m <= 8; ++m) {
        const double u = m * 0.125, v = 1 - u;
        const double x = v * v * cur.X + 2 * v * u * q.X + u * u * end.X;
        const double y = v * v * cur.Y + 2 * v * u * q.Y + u * u * end.Y;
        out.push_back(t.at(x, y));
      }
      cur = end;
    }
    // One or two points enclose no area and are dropped. Kept contours are charged again by their
    // flattened size, since a curve yields more points than were stored.
    if (out.size() > 2) {
      points -= int64_t(out.size());
      if (points < 0) return malformed();
      path.Append(std::move(out));
    }
    s = e + 1;
  }
  return {};
}

FontStatus Outliner::composite(Path& path, Bytes body, int depth, const affine& t) {
  size_t pos = 0;
  for (;;) {
    if (body.size() - pos < 4) return malformed();
    const uint16_t flags = u16(body, pos);
    const int glyph = u16(body, pos + 2);
    pos += 4;
    // Only components placed by an x and y offset are accepted; the other form, which matches
    // point numbers, is an error.
    if (!(flags & 0x0002)) return malformed();
    double dx, dy;
    if (flags & 0x0001) {
      if (body.size() - pos < 4) return malformed();
      dx = i16(body, pos), dy = i16(body, pos + 2);
      pos += 4;
    } else {
      if (body.size() - pos < 2) return malformed();
      dx = int8_t(body[pos]), dy = int8_t(body[pos + 1]);
      pos += 2;
    }
    double xx = 1, xy = 0, yx = 0, yy = 1;
    const size_t left = body.size() - pos;
    if ((flags & 0x0008) && left >= 2) {
      xx = yy = f2dot14(body, pos);
      pos += 2;
    } else if ((flags & 0x0040) && left >= 4) {
      xx = f2dot14(body, pos), yy = f2dot14(body, pos + 2);
      pos += 4;
    } else if ((flags & 0x0080) && left >= 8) {
      xx = f2dot14(body, pos), xy = f2dot14(body, pos + 2);
      yx = f2dot14(body, pos + 4), yy = f2dot14(body, pos + 6);
      pos += 8;
    }
    // The component's own scale applies first and the parent's transform after it. The offset goes
    // through the parent's transform only, so a component scaled by 0.5 still moves by the full dx
    // and dy.
    const affine child{t.a * xx + t.c * xy, t.b * xx + t.d * xy,       t.a * yx + t.c * yy,
                       t.b * yx + t.d * yy, t.a * dx + t.c * dy + t.e, t.b * dx + t.d * dy + t.f};
    if (auto err = outline(path, glyph, depth + 1, child)) return err;
    if (!(flags & 0x0020)) return {};
  }
}

}  // namespace

FontStatus ParseFont(Bytes data, Font* font) {
  if (data.size() < 12) return malformed();
  enum { kHead, kHhea, kMaxp, kOs2, kCmap, kGlyf, kHmtx, kLoca, kCount };
  static constexpr std::array<std::string_view, kCount> tags = {"head", "hhea", "maxp", "OS/2",
                                                                "cmap", "glyf", "hmtx", "loca"};
  std::array<std::optional<Bytes>, kCount> tables;
  const int numTables = u16(data, 4);
  for (int i = 0; i < numTables; ++i) {
    const size_t rec = 12 + 16 * size_t(i);
    if (data.size() < rec + 16) return malformed();
    const std::string_view tag(reinterpret_cast<const char*>(&data[rec]), 4);
    const uint64_t offset = u32(data, rec + 8), length = u32(data, rec + 12);
    // The sum is taken in 64 bits, so two large 32-bit values can't wrap round and pass. Records
    // with unused tags are checked too, and if a tag occurs twice the later record wins.
    if (offset + length > data.size()) return malformed();
    for (size_t k = 0; k < kCount; ++k) {
      if (tags[k] == tag) tables[k] = data.subspan(size_t(offset), size_t(length));
    }
  }
  const auto sized = [&](int k, size_t min) { return tables[size_t(k)] && tables[size_t(k)]->size() >= min; };
  if (!sized(kHead, 54) || !sized(kHhea, 36) || !sized(kMaxp, 6) || !tables[kGlyf] || !tables[kHmtx])
    return malformed();
  const Bytes head = *tables[kHead], hhea = *tables[kHhea], maxp = *tables[kMaxp];
  Font f;
  f.upem = u16(head, 18);
  f.longLoca = u16(head, 50) != 0;
  f.glyphs = u16(maxp, 4);
  f.hMetrics = u16(hhea, 34);
  f.glyf = *tables[kGlyf];
  f.hmtx = *tables[kHmtx];
  if (tables[kLoca]) f.loca = *tables[kLoca];
  // The cap height field exists from version 2 of the OS/2 table; without it the Font keeps its
  // default value.
  if (sized(kOs2, 90) && u16(*tables[kOs2], 0) >= 2) f.capHeight = i16(*tables[kOs2], 88);

  if (!sized(kCmap, 4)) return malformed();
  const Bytes cmap = *tables[kCmap];
  bool found = false;
  const int n = u16(cmap, 2);
  for (int j = 0; j < n && 8 * size_t(j) + 12 <= cmap.size(); ++j) {
    const uint16_t platform = u16(cmap, 4 + 8 * size_t(j)), encoding = u16(cmap, 6 + 8 * size_t(j));
    const uint64_t sub = u32(cmap, 8 + 8 * size_t(j));
    // Accepts the Windows Unicode encoding or any encoding of the Unicode platform. The first such
    // subtable in format 4 is used, and other formats are passed over.
    if (!(platform == 3 && encoding == 1) && platform != 0) continue;
    if (sub + 14 > cmap.size()) continue;
    if (u16(cmap, size_t(sub)) == 4) {
      f.cmap = cmap.subspan(size_t(sub));
      found = true;
      break;
    }
  }
  // Text and Measure divide by upem, so zero is refused here.
  if (f.upem == 0 || !found || f.hMetrics == 0) return malformed();
  *font = f;
  return {};
}

int Font::index(int32_t c) const {
  if (c > 65535 || c < 0) return 0;
  if (cmap.size() < 8) return 0;
  // The table stores twice the segment count. Four arrays of S bytes each follow: end codes at 14,
  // then after two bytes of padding the start codes, deltas and range offsets. Code points outside
  // all segments give glyph 0.
  const size_t segCount = u16(cmap, 6) / 2, S = 2 * segCount;
  if (cmap.size() < 8 * segCount + 16) return 0;
  size_t k = 0;
  while (k < segCount && u16(cmap, 14 + 2 * k) < c) ++k;
  if (k == segCount) return 0;
  const int start = u16(cmap, 16 + S + 2 * k);
  if (c < start) return 0;
  const int idDelta = u16(cmap, 16 + 2 * S + 2 * k);
  const size_t rangeAt = 16 + 3 * S + 2 * k;
  const int idRangeOffset = u16(cmap, rangeAt);
  // Deltas are added modulo 65536, so a negative one works unsigned: code 65 with delta 65507
  // gives 65572, which wraps to glyph 36.
  if (idRangeOffset == 0) return (idDelta + c) % 65536;
  // The range offset counts from its own position in the table, not from the start of the glyph
  // array.
  const size_t p = rangeAt + size_t(idRangeOffset) + 2 * size_t(c - start);
  if (cmap.size() < p + 2) return 0;
  const int g = u16(cmap, p);
  if (g == 0) return 0;
  return (g + idDelta) % 65536;
}

Bytes Font::glyphData(int g) const {
  if (g < 0 || g >= glyphs) return {};
  uint64_t start, end;
  if (longLoca) {
    if (loca.size() < 4 * size_t(g) + 8) return {};
    start = u32(loca, 4 * size_t(g));
    end = u32(loca, 4 * size_t(g) + 4);
  } else {
    if (loca.size() < 2 * size_t(g) + 4) return {};
    // Short offsets are stored halved; a stored 4 means byte 8.
    start = 2 * uint64_t(u16(loca, 2 * size_t(g)));
    end = 2 * uint64_t(u16(loca, 2 * size_t(g) + 2));
  }
  if (start < end && end <= glyf.size()) return glyf.subspan(size_t(start), size_t(end - start));
  return {};
}

double Font::advance(int g) const {
  // Glyphs past the last metric share its advance: with hMetrics 3, glyph 10 reads entry 2 at byte
  // 8. Each entry is four bytes and starts with the advance.
  const int i = std::max(0, std::min(g, hMetrics - 1));
  if (hmtx.size() < 4 * size_t(i) + 2) return 0;
  return u16(hmtx, 4 * size_t(i));
}

FontStatus Font::outline(Path& path, int g, int depth, const affine& t) const {
  // A new Outliner gives every top-level glyph its full budgets, so a long text does not use them
  // up.
  Outliner o{*this};
  return o.outline(path, g, depth, t);
}

FontStatus Font::composite(Path& path, Bytes body, int depth, const affine& t) const {
  Outliner o{*this};
  return o.composite(path, body, depth, t);
}

TextResult Font::Text(Path& path, std::string_view text, double x, double y, double size, double tracking) const {
  const double s = size / upem;
  double pen = 0;
  bool first = true;
  for (size_t i = 0; i < text.size();) {
    const int32_t cp = decodeUtf8(text, i);
    if (!first) pen += tracking * size;
    first = false;
    const int g = index(cp);
    // The minus sign flips y, because font coordinates point up and canvas rows run down. On an
    // error the glyphs before this one remain in the path.
    if (auto err = outline(path, g, 0, affine{s, 0, 0, -s, pen + x, y})) return {0, err};
    pen += advance(g) * s;
  }
  // Tracking goes between characters only, so a caller that continues the text must add one more
  // gap itself, as wordmark does.
  return {pen, {}};
}

double Font::Measure(std::string_view text, double size, double tracking) const {
  double sum = 0;
  bool first = true;
  for (size_t i = 0; i < text.size();) {
    const int32_t cp = decodeUtf8(text, i);
    if (!first) sum += tracking * size;
    first = false;
    sum += (size / upem) * advance(index(cp));
  }
  // Strongly negative tracking could push the sum below zero, so it is cut off there.
  return std::max(0.0, sum);
}

}  // namespace art
