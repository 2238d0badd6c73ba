#include "launcher/art/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "launcher/art/font_internal.h"

namespace art {
namespace {

using ByteVec = std::vector<uint8_t>;

void put16(ByteVec& b, int v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(ByteVec& b, uint32_t v) {
  put16(b, int(v >> 16));
  put16(b, int(v & 0xFFFF));
}
void set16(ByteVec& b, size_t at, int v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

struct GlyphPoint {
  int x, y;
  bool on;
};

// A simple glyph with int16 coordinate deltas and one flag byte per point.
ByteVec simpleGlyph(const std::vector<std::vector<GlyphPoint>>& contours) {
  ByteVec g;
  put16(g, int(contours.size()));
  for (int i = 0; i < 4; ++i) put16(g, 0);  // bounding box, unread
  int end = -1;
  for (const auto& c : contours) put16(g, end += int(c.size()));
  put16(g, 0);  // no instructions
  for (const auto& c : contours)
    for (const auto& p : c) g.push_back(p.on ? 1 : 0);
  int x = 0, y = 0;
  for (const auto& c : contours)
    for (const auto& p : c) put16(g, p.x - x), x = p.x;
  for (const auto& c : contours)
    for (const auto& p : c) put16(g, p.y - y), y = p.y;
  return g;
}

struct Component {
  int glyph;
  int dx = 0, dy = 0;
  int flags = 0x0003;      // int16 x, y offsets
  std::vector<int> scale;  // F2Dot14 raw values
};

ByteVec compositeGlyph(const std::vector<Component>& parts) {
  ByteVec g;
  put16(g, -1);
  for (int i = 0; i < 4; ++i) put16(g, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& c = parts[i];
    put16(g, c.flags | (i + 1 < parts.size() ? 0x0020 : 0));
    put16(g, c.glyph);
    if (c.flags & 1) {
      put16(g, c.dx), put16(g, c.dy);
    } else {
      g.push_back(uint8_t(int8_t(c.dx))), g.push_back(uint8_t(int8_t(c.dy)));
    }
    for (int s : c.scale) put16(g, s);
  }
  return g;
}

struct Segment {
  int start, end, delta, rangeOffset;
};

// A format-4 subtable; glyphIds follow the idRangeOffset array.
ByteVec format4(const std::vector<Segment>& segs, const std::vector<int>& glyphIds = {}) {
  ByteVec t;
  const int n = int(segs.size());
  put16(t, 4);
  put16(t, 0);  // length, patched below
  put16(t, 0);
  put16(t, 2 * n);
  put16(t, 0), put16(t, 0), put16(t, 0);
  for (const auto& s : segs) put16(t, s.end);
  put16(t, 0);
  for (const auto& s : segs) put16(t, s.start);
  for (const auto& s : segs) put16(t, s.delta);
  for (const auto& s : segs) put16(t, s.rangeOffset);
  for (int g : glyphIds) put16(t, g);
  set16(t, 2, int(t.size()));
  return t;
}

ByteVec cmapTable(int platform, int encoding, const ByteVec& sub) {
  ByteVec t;
  put16(t, 0), put16(t, 1);
  put16(t, platform), put16(t, encoding), put32(t, 12);
  t.insert(t.end(), sub.begin(), sub.end());
  return t;
}

struct FontSpec {
  std::vector<ByteVec> glyphs;  // glyph 0 first
  std::vector<int> advances;
  ByteVec cmap = cmapTable(3, 1, format4({{65, 90, -64, 0}, {0xFFFF, 0xFFFF, 1, 0}}));  // 'A'..'Z' -> 1..26
  int os2Version = 4;
  int capHeight = 700;
  bool longLoca = false;
  std::map<std::string, ByteVec> extra;
};

ByteVec buildFont(const FontSpec& s) {
  std::map<std::string, ByteVec> tables = s.extra;
  ByteVec head(54, 0);
  set16(head, 18, 1000);
  set16(head, 50, s.longLoca ? 1 : 0);
  ByteVec hhea(36, 0);
  set16(hhea, 34, int(s.advances.size()));
  ByteVec maxp(6, 0);
  set16(maxp, 4, int(s.glyphs.size()));
  ByteVec hmtx, loca, glyf;
  for (int a : s.advances) put16(hmtx, a), put16(hmtx, 0);
  for (const auto& g : s.glyphs) {
    s.longLoca ? put32(loca, uint32_t(glyf.size())) : put16(loca, int(glyf.size() / 2));
    glyf.insert(glyf.end(), g.begin(), g.end());
    if (glyf.size() % 2) glyf.push_back(0);
  }
  s.longLoca ? put32(loca, uint32_t(glyf.size())) : put16(loca, int(glyf.size() / 2));
  ByteVec os2(96, 0);
  set16(os2, 0, s.os2Version);
  set16(os2, 88, s.capHeight);
  for (auto& [tag, bytes] : std::map<std::string, ByteVec>{{"head", head},
                                                           {"hhea", hhea},
                                                           {"maxp", maxp},
                                                           {"hmtx", hmtx},
                                                           {"loca", loca},
                                                           {"glyf", glyf},
                                                           {"OS/2", os2},
                                                           {"cmap", s.cmap}})
    tables.try_emplace(tag, bytes);
  ByteVec out;
  put32(out, 0x00010000);
  put16(out, int(tables.size()));
  put16(out, 0), put16(out, 0), put16(out, 0);
  size_t offset = 12 + 16 * tables.size();
  ByteVec body;
  for (const auto& [tag, bytes] : tables) {
    out.insert(out.end(), tag.begin(), tag.end());
    put32(out, 0);
    put32(out, uint32_t(offset + body.size()));
    put32(out, uint32_t(bytes.size()));
    body.insert(body.end(), bytes.begin(), bytes.end());
    while (body.size() % 4) body.push_back(0);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Glyph 1 ('A') a 100x100 square, glyph 2 ('B') empty, glyph 3 ('C') a
// contour of off-curve points only.
FontSpec basicSpec() {
  FontSpec s;
  s.glyphs = {simpleGlyph({{{0, 0, true}, {0, 500, true}, {500, 500, true}, {500, 0, true}}}),
              simpleGlyph({{{0, 0, true}, {0, 100, true}, {100, 100, true}, {100, 0, true}}}),
              {},
              simpleGlyph({{{0, 0, false}, {0, 400, false}, {400, 400, false}, {400, 0, false}}})};
  s.advances = {600, 200, 300, 500};
  return s;
}

bool fails(const ByteVec& bytes) {
  Font f;
  const FontStatus err = ParseFont(bytes, &f);
  return err && err->text() == "art: unsupported or malformed TrueType font";
}

TEST(ParseFontTest, ReadsTheHeaderFields) {
  const ByteVec bytes = buildFont(basicSpec());
  Font f;
  ASSERT_FALSE(ParseFont(bytes, &f));
  EXPECT_EQ(f.upem, 1000);
  EXPECT_EQ(f.glyphs, 4);
  EXPECT_EQ(f.hMetrics, 4);
  EXPECT_FALSE(f.longLoca);
  EXPECT_EQ(f.capHeight, 700);
  EXPECT_DOUBLE_EQ(f.CapHeight(20), 14);
}

TEST(ParseFontTest, MalformedFontsFailWithTheOneError) {
  const ByteVec good = buildFont(basicSpec());
  ByteVec pastEnd = good;
  set16(pastEnd, 12 + 12, 0x7FFF);  // first table's length far past the end
  ByteVec tooManyTables = good;
  set16(tooManyTables, 4, 200);
  FontSpec noUnicodeMap = basicSpec();
  noUnicodeMap.cmap = cmapTable(1, 0, format4({{0xFFFF, 0xFFFF, 1, 0}}));
  FontSpec notFormat4 = basicSpec();
  ByteVec format6 = format4({{0xFFFF, 0xFFFF, 1, 0}});
  set16(format6, 0, 6);
  notFormat4.cmap = cmapTable(3, 1, format6);
  FontSpec shortHead = basicSpec();
  shortHead.extra["head"] = ByteVec(53, 0);
  FontSpec noGlyf = basicSpec();
  FontSpec zeroMetrics = basicSpec();
  zeroMetrics.advances = {};
  const struct {
    const char* name;
    ByteVec bytes;
  } cases[] = {
      {"empty", {}},
      {"eleven bytes", ByteVec(good.begin(), good.begin() + 11)},
      {"truncated directory", ByteVec(good.begin(), good.begin() + 40)},
      {"table past the end", pastEnd},
      {"records past the end", tooManyTables},
      {"no unicode map", buildFont(noUnicodeMap)},
      {"map not format 4", buildFont(notFormat4)},
      {"short head", buildFont(shortHead)},
      {"no metrics", buildFont(zeroMetrics)},
  };
  for (const auto& c : cases) EXPECT_TRUE(fails(c.bytes)) << c.name;
  EXPECT_FALSE(fails(good));
}

TEST(ParseFontTest, OldOS2HasNoCapHeight) {
  FontSpec s = basicSpec();
  s.os2Version = 1;
  const ByteVec bytes = buildFont(s);
  Font f;
  ASSERT_FALSE(ParseFont(bytes, &f));
  EXPECT_EQ(f.capHeight, 0);
  EXPECT_EQ(f.CapHeight(40), 0);
}

TEST(FontTest, CharacterMapLookups) {
  FontSpec s = basicSpec();
  // 'A'..'C' by delta; 'a'..'c' through the glyph id array; 66 by a delta of
  // 65535 in its own map below.
  s.cmap = cmapTable(0, 3, format4({{65, 67, -64, 0}, {97, 99, 5, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {0, 7, 1}));
  const ByteVec bytes = buildFont(s);
  Font f;
  ASSERT_FALSE(ParseFont(bytes, &f));
  EXPECT_EQ(f.index('A'), 1);
  EXPECT_EQ(f.index('C'), 3);
  EXPECT_EQ(f.index('D'), 0);   // gap between segments
  EXPECT_EQ(f.index('a'), 0);   // glyph id 0 stays 0
  EXPECT_EQ(f.index('b'), 12);  // 7 + idDelta 5
  EXPECT_EQ(f.index('c'), 6);
  EXPECT_EQ(f.index(0x1F600), 0);
  EXPECT_EQ(f.index(-5), 0);

  FontSpec wrap = basicSpec();
  wrap.cmap = cmapTable(3, 1, format4({{60, 70, 65535, 0}, {0xFFFF, 0xFFFF, 1, 0}}));
  const ByteVec wrapBytes = buildFont(wrap);
  ASSERT_FALSE(ParseFont(wrapBytes, &f));
  EXPECT_EQ(f.index(66), 65);
}

TEST(FontTest, GlyphDataAndAdvances) {
  for (bool longLoca : {false, true}) {
    FontSpec s = basicSpec();
    s.longLoca = longLoca;
    const ByteVec bytes = buildFont(s);
    Font f;
    ASSERT_FALSE(ParseFont(bytes, &f));
    EXPECT_EQ(f.longLoca, longLoca);
    EXPECT_EQ(f.glyphData(1).size(), s.glyphs[1].size() + s.glyphs[1].size() % 2);
    EXPECT_TRUE(f.glyphData(2).empty());
    EXPECT_TRUE(f.glyphData(4).empty());
    EXPECT_TRUE(f.glyphData(-1).empty());
    EXPECT_EQ(f.advance(1), 200);
    EXPECT_EQ(f.advance(99), 500);  // past the long metrics: the last one
  }
}

TEST(FontTest, TextAddsOutlinesAndAdvances) {
  const ByteVec bytes = buildFont(basicSpec());
  Font f;
  ASSERT_FALSE(ParseFont(bytes, &f));
  Path p;
  // size 10 at upem 1000: s = 0.01; tracking 0.5 adds 5 between glyphs.
  const TextResult r = f.Text(p, "ABA", 10, 50, 10, 0.5);
  ASSERT_FALSE(r.Err);
  EXPECT_DOUBLE_EQ(r.Advance, 2 + 5 + 3 + 5 + 2);
  ASSERT_EQ(p.Polys.size(), 2u);  // the empty 'B' adds nothing
  // Four corners plus the closing duplicate, y flipped onto the baseline.
  const std::vector<Point> first = {{10, 50}, {10, 49}, {11, 49}, {11, 50}, {10, 50}};
  EXPECT_EQ(p.Polys[0], first);
  EXPECT_DOUBLE_EQ(p.Polys[1][0].X, 10 + 2 + 5 + 3 + 5);
  EXPECT_DOUBLE_EQ(f.Measure("ABA", 10, 0.5), r.Advance);

  Path empty;
  const TextResult none = f.Text(empty, "", 0, 0, 10, 0);
  EXPECT_FALSE(none.Err);
  EXPECT_EQ(none.Advance, 0);
  EXPECT_TRUE(empty.Polys.empty());
  EXPECT_EQ(f.Measure("", 10, 0.5), 0);
  EXPECT_EQ(f.Measure("AAA", 10, -5), 0);  // never below 0
  // Unmapped and invalid input draws the missing glyph.
  Path missing;
  EXPECT_DOUBLE_EQ(f.Text(missing, "\xff", 0, 0, 10, 0).Advance, 6);
  EXPECT_EQ(missing.Polys.size(), 1u);
}

TEST(FontTest, OffCurveOnlyContourStartsAtAMidpoint) {
  const ByteVec bytes = buildFont(basicSpec());
  Font f;
  ASSERT_FALSE(ParseFont(bytes, &f));
  Path p;
  ASSERT_FALSE(f.outline(p, 3, 0, affine{}));
  ASSERT_EQ(p.Polys.size(), 1u);
  const auto& poly = p.Polys[0];
  ASSERT_EQ(poly.size(), 1u + 4 * 8);  // one curve of 8 segments per point
  EXPECT_EQ(poly.front(), (Point{0, 200}));
  EXPECT_EQ(poly.back(), poly.front());
  EXPECT_EQ(poly[8], (Point{200, 400}));  // the next implied midpoint
  // Quadratic flattening: t = 0.5 of (0,200)-(0,400)-(200,400).
  EXPECT_EQ(poly[4], (Point{50, 350}));
}

TEST(FontTest, ShortContoursAndCurvesThroughOnCurvePoints) {
  FontSpec s = basicSpec();
  s.glyphs[1] =
      simpleGlyph({{{5, 5, true}}, {{0, 0, true}, {10, 0, true}}, {{0, 0, true}, {50, 100, false}, {100, 0, true}}});
  const ByteVec bytes = buildFont(s);
  Font f;
  ASSERT_FALSE(ParseFont(bytes, &f));
  Path p;
  ASSERT_FALSE(f.outline(p, 1, 0, affine{}));
  ASSERT_EQ(p.Polys.size(), 2u);  // the single point is dropped
  EXPECT_EQ(p.Polys[0], (std::vector<Point>{{0, 0}, {10, 0}, {0, 0}}));
  // Start, one flattened curve to (100, 0), then back to the start.
  ASSERT_EQ(p.Polys[1].size(), 1u + 8 + 1);
  EXPECT_EQ(p.Polys[1][8], (Point{100, 0}));
  EXPECT_EQ(p.Polys[1][4], (Point{50, 50}));
  EXPECT_EQ(p.Polys[1][9], (Point{0, 0}));
}

TEST(FontTest, MalformedGlyphsFail) {
  const ByteVec square = simpleGlyph({{{0, 0, true}, {0, 10, true}, {10, 10, true}}});
  ByteVec truncated(square.begin(), square.end() - 3);
  ByteVec outOfOrder = simpleGlyph({{{0, 0, true}, {0, 10, true}}, {{10, 10, true}, {5, 5, true}}});
  set16(outOfOrder, 10, 3);  // first contour ends after the second
  ByteVec shortHeader(8, 0);
  ByteVec pointMatching = compositeGlyph({{1, 0, 0, 0x0000, {}}});
  for (const auto& [name, glyph] : std::map<std::string, ByteVec>{{"truncated", truncated},
                                                                  {"out of order", outOfOrder},
                                                                  {"short header", shortHeader},
                                                                  {"point matching", pointMatching}}) {
    FontSpec s = basicSpec();
    s.glyphs[3] = glyph;
    const ByteVec bytes = buildFont(s);
    Font f;
    ASSERT_FALSE(ParseFont(bytes, &f)) << name;
    Path p;
    const TextResult r = f.Text(p, "AC", 0, 0, 10, 0);
    ASSERT_TRUE(r.Err) << name;
    EXPECT_EQ(r.Err->text(), FontError::kText);
    EXPECT_EQ(r.Advance, 0) << name;
  }
}

TEST(FontTest, CompositesTransformTheirComponents) {
  FontSpec s = basicSpec();
  // Glyph 2: glyph 1 at (1000, 0) scaled by 2 (0x8000 as F2Dot14 is -2, so 2
  // is not representable: use 0.5 = 0x2000), then glyph 1 swapped x<->y by a 2x2.
  s.glyphs[2] =
      compositeGlyph({{1, 1000, 0, 0x0003 | 0x0008, {0x2000}}, {1, 0, 0, 0x0002 | 0x0080, {0, 0x4000, 0x4000, 0}}});
  const ByteVec bytes = buildFont(s);
  Font f;
  ASSERT_FALSE(ParseFont(bytes, &f));
  Path p;
  ASSERT_FALSE(f.outline(p, 2, 0, affine{2, 0, 0, 1, 5, 7}));
  ASSERT_EQ(p.Polys.size(), 2u);
  // (0,100) -> scaled (0,50) -> offset (1000,50) -> parent (2005, 57).
  EXPECT_EQ(p.Polys[0][1], (Point{2005, 57}));
  // (0,100) -> swapped (100,0) -> parent (205, 7).
  EXPECT_EQ(p.Polys[1][1], (Point{205, 7}));
}

TEST(FontTest, CompositeNestingIsLimited) {
  // Glyph k + 1 holds glyph k as its only component; glyph 1 is simple.
  const auto chain = [](int levels) {
    FontSpec s = basicSpec();
    s.glyphs.resize(2);
    s.advances.resize(2);
    for (int k = 1; k <= levels; ++k) {
      s.glyphs.push_back(compositeGlyph({{k, 1, 0, 0x0003, {}}}));
      s.advances.push_back(100);
    }
    return buildFont(s);
  };
  const ByteVec four = chain(4), five = chain(5);
  Font f;
  ASSERT_FALSE(ParseFont(four, &f));
  Path p;
  EXPECT_FALSE(f.outline(p, 5, 0, affine{}));  // four levels below the glyph
  EXPECT_EQ(p.Polys.size(), 1u);
  EXPECT_EQ(p.Polys[0][0], (Point{4, 0}));
  ASSERT_FALSE(ParseFont(five, &f));
  EXPECT_TRUE(f.outline(p, 6, 0, affine{}));
}

TEST(FontTest, SelfReferencingCompositesEndWithTheError) {
  FontSpec s = basicSpec();
  std::vector<Component> many(64, Component{2, 0, 0, 0x0003, {}});
  s.glyphs[2] = compositeGlyph(many);  // 64 copies of itself per level
  const ByteVec bytes = buildFont(s);
  Font f;
  ASSERT_FALSE(ParseFont(bytes, &f));
  Path p;
  EXPECT_TRUE(f.outline(p, 2, 0, affine{}));
}

TEST(FontTest, OversizedOutlinesEndWithTheError) {
  // One contour of 60,000 on-curve points at the origin, in a few hundred
  // bytes: repeated flags with unchanged coordinates.
  ByteVec big;
  put16(big, 1);
  for (int i = 0; i < 4; ++i) put16(big, 0);
  put16(big, 59999);
  put16(big, 0);
  for (int left = 60000; left > 0; left -= 256) big.push_back(0x01 | 0x08 | 0x10 | 0x20), big.push_back(255);
  FontSpec s = basicSpec();
  s.glyphs[1] = big;
  s.glyphs[2] = compositeGlyph(std::vector<Component>(8, Component{1, 0, 0, 0x0003, {}}));
  const ByteVec bytes = buildFont(s);
  Font f;
  ASSERT_FALSE(ParseFont(bytes, &f));
  Path one;
  ASSERT_FALSE(f.outline(one, 1, 0, affine{}));
  ASSERT_EQ(one.Polys.size(), 1u);
  EXPECT_EQ(one.Polys[0].size(), 60001u);
  Path eight;
  EXPECT_TRUE(f.outline(eight, 2, 0, affine{}));
  EXPECT_LE(eight.Polys.size(), 4u);
}

// Contours of one point are decoded but too short to draw. They count against
// the point limit all the same, so a composite that repeats a glyph made only
// of them ends with the error once the decoded points pass the limit.
TEST(FontTest, UndrawnContoursCountAgainstThePointLimit) {
  constexpr int kContours = 32767;  // the most a simple glyph can have
  ByteVec dots;
  put16(dots, kContours);
  for (int i = 0; i < 4; ++i) put16(dots, 0);
  for (int i = 0; i < kContours; ++i) put16(dots, i);
  put16(dots, 0);
  // Repeated on-curve flags with unchanged coordinates: all points at the origin.
  for (int left = kContours; left > 0; left -= 256) dots.push_back(0x01 | 0x08 | 0x10 | 0x20), dots.push_back(255);
  const int fit = int(kPointBudget / kContours);
  ASSERT_GE(fit, 1);

  struct limitCase {
    const char* name;
    int copies;
    bool refused;
  };
  const limitCase cases[] = {
      {"the glyph alone", 1, false},
      {"as many copies as the limit holds", fit, false},
      {"one copy more", fit + 1, true},
      {"many copies more", fit * 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FontSpec s = basicSpec();
    s.glyphs[1] = dots;
    s.glyphs[2] = compositeGlyph(std::vector<Component>(size_t(c.copies), Component{1, 0, 0, 0x0003, {}}));
    const ByteVec bytes = buildFont(s);
    Font f;
    ASSERT_FALSE(ParseFont(bytes, &f));
    Path p;
    const TextResult r = f.Text(p, "BBBBBBBBBBB", 0, 0, 32, 0);
    EXPECT_EQ(bool(r.Err), c.refused);
    EXPECT_TRUE(p.Polys.empty());  // nothing of these glyphs is drawn either way
  }
}

// Flipped bytes anywhere in a font never read outside it (checked by the
// sanitizer builds) and either parse or fail with the one error.
TEST(FontTest, CorruptedFontsAreHandled) {
  const ByteVec good = buildFont(basicSpec());
  std::mt19937 rng(7);
  for (int trial = 0; trial < 2000; ++trial) {
    ByteVec bytes = good;
    for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = uint8_t(rng());
    if (trial % 3 == 0) bytes.resize(rng() % bytes.size());
    Font f;
    if (ParseFont(bytes, &f)) continue;
    Path p;
    const TextResult r = f.Text(p, "ABCDxyz\xe2\x80\xa6", 3, 40, 24, 0.1);
    if (r.Err) {
      EXPECT_EQ(r.Err->text(), FontError::kText);
    }
  }
}

ByteVec readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteVec((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(EmbeddedFontsTest, AllThreeParseAndDrawText) {
  for (const char* name : {"Michroma.ttf", "IBMPlexSans.ttf", "IBMPlexMono.ttf"}) {
    const ByteVec bytes = readFile(std::string(ART_FONT_DIR) + "/" + name);
    ASSERT_GT(bytes.size(), 1000u) << name;
    Font f;
    ASSERT_FALSE(ParseFont(bytes, &f)) << name;
    EXPECT_GT(f.CapHeight(46), 20) << name;
    EXPECT_LT(f.CapHeight(46), 46) << name;
    Path p;
    const TextResult r = f.Text(p, "CORVANTHIEL 0.1 \xe2\x80\xa6 \xc2\xb7", 10, 80, 46, 0.1);
    ASSERT_FALSE(r.Err) << name;
    EXPECT_DOUBLE_EQ(r.Advance, f.Measure("CORVANTHIEL 0.1 \xe2\x80\xa6 \xc2\xb7", 46, 0.1)) << name;
    EXPECT_GE(p.Polys.size(), 14u) << name;
    EXPECT_NE(f.index(0x2026), 0) << name;  // the ellipsis is in the subset
    const Mask m = p.Rasterize(1200, 120, 1);
    double ink = 0;
    for (float v : m.A) ink += v;
    EXPECT_GT(ink, 2000) << name;
    // Cap letters sit on the baseline and reach the cap height.
    EXPECT_NEAR(m.Y + m.H, 81, 1.5) << name;
  }
}

}  // namespace
}  // namespace art
