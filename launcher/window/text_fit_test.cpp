#include "launcher/window/text_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "launcher/window/paint_plan.h"

namespace launcher {
namespace {

// Stand-in measurements with real word wrapping: every character (UTF-8
// continuation bytes take no room) is `advance` pixels wide; lines break at
// blanks, and a word longer than the width breaks between characters, as
// DrawText's DT_WORDBREAK | DT_EDITCONTROL does.
class wrappingMetrics : public textMetrics {
 public:
  explicit wrappingMetrics(double k, double advance = 7) : k_(k), advance_(advance) {}
  int width(std::string_view text) const {
    int chars = 0;
    for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return static_cast<int>(std::lround(chars * advance_ * k_));
  }
  int measure(fontRole, std::string_view text) const override { return width(text); }
  int lineCount(std::string_view text, int w) const {
    if (text.empty()) return 0;
    int lines = 1, used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t j = text.find(' ', i);
      if (j == std::string_view::npos) j = text.size();
      const std::string_view word = text.substr(i, j - i);
      const int ww = width(word);
      const int space = used > 0 ? width(" ") : 0;
      if (used + space + ww <= w) {
        used += space + ww;
      } else if (ww <= w) {
        ++lines;
        used = ww;
      } else {
        // A long word fills the rest of the line and the lines after it.
        int rest = ww - (w - used - space);
        while (rest > 0) {
          ++lines;
          used = std::min(rest, w);
          rest -= w;
        }
      }
      i = j + 1;
    }
    return lines;
  }
  int wrapHeight(fontRole role, std::string_view text, int w, int lines) const override {
    return line(role) * std::min(lineCount(text, w), lines);
  }
  int line(fontRole role) const override { return static_cast<int>(std::lround(specOf(role).size * 1.4 * k_)); }

 private:
  double k_, advance_;
};

bool endsWithEllipsis(const std::string& s) {
  return s.size() >= kEllipsis.size() && s.compare(s.size() - kEllipsis.size(), kEllipsis.size(), kEllipsis) == 0;
}

// Whether every multi-byte sequence is whole.
bool wholeUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t j = 1; j < n; ++j) {
      if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// About 2 KB of text of each kind a failure can carry.
std::vector<std::string> longTexts() {
  std::string words, path, accents;
  while (words.size() < 2048) words += "the chunk could not be verified against its digest ";
  path = "C:\\Games\\Corvanthiel\\";
  while (path.size() < 2048) path += "versions\\1.0.0\\data\\";
  while (accents.size() < 2048) accents += "Prüfsumme stimmt nicht überein — ";
  return {words, path, accents};
}

TEST(FitLine, ShortTextsStayAsTheyAre) {
  const wrappingMetrics m(1);
  EXPECT_EQ(fitLine(m, fontRole::status, "Ready", 35), "Ready");
  EXPECT_EQ(fitLine(m, fontRole::status, "", 10), "");
}

TEST(FitLine, CutsToTheWidthWithAnEllipsis) {
  const wrappingMetrics m(1);
  // 10 characters of 7 px in 50 px: six characters and the ellipsis.
  EXPECT_EQ(fitLine(m, fontRole::status, "abcdefghij", 49), "abcdef\xE2\x80\xA6");
  // Blanks before the ellipsis are dropped.
  EXPECT_EQ(fitLine(m, fontRole::status, "abc   defghij", 49), "abc\xE2\x80\xA6");
  // Room for the ellipsis only; no room at all.
  EXPECT_EQ(fitLine(m, fontRole::status, "abcdefghij", 8), "\xE2\x80\xA6");
  EXPECT_EQ(fitLine(m, fontRole::status, "abcdefghij", 6), "");
  EXPECT_EQ(fitLine(m, fontRole::status, "abcdefghij", 0), "");
}

TEST(FitLine, LongTextsAtBothScalesFitAndStayWholeCharacters) {
  for (double k : {1.0, 1.5}) {
    const wrappingMetrics m(k);
    for (const std::string& t : longTexts()) {
      const int width = px(k, 360);
      const std::string fitted = fitLine(m, fontRole::kicker, t, width);
      EXPECT_LE(m.measure(fontRole::kicker, fitted), width) << k;
      EXPECT_TRUE(endsWithEllipsis(fitted)) << fitted;
      EXPECT_TRUE(wholeUtf8(fitted)) << fitted;
      // The longest such cut: the text up to one more character (past any
      // blanks, which a cut drops) would not fit.
      const std::string head = fitted.substr(0, fitted.size() - kEllipsis.size());
      ASSERT_EQ(t.compare(0, head.size(), head), 0) << fitted;
      std::size_t more = head.size();
      while (more < t.size() && t[more] == ' ') ++more;
      do {
        ++more;
      } while (more < t.size() && (static_cast<unsigned char>(t[more]) & 0xC0) == 0x80);
      EXPECT_GT(m.measure(fontRole::kicker, t.substr(0, more) + std::string(kEllipsis)), width) << fitted;
    }
  }
}

TEST(FitBox, LongTextsKeepToTheirLinesAtBothScales) {
  for (double k : {1.0, 1.5}) {
    const wrappingMetrics m(k);
    for (int lines : {1, 3, 4}) {
      for (const std::string& t : longTexts()) {
        const int width = px(k, 360);
        const std::string fitted = fitBox(m, fontRole::body, t, width, lines);
        EXPECT_LE(m.lineCount(fitted, width), lines) << k << " " << fitted;
        EXPECT_GE(m.lineCount(fitted, width), lines) << "room left unused: " << fitted;
        EXPECT_TRUE(endsWithEllipsis(fitted)) << fitted;
        EXPECT_TRUE(wholeUtf8(fitted)) << fitted;
        EXPECT_LT(fitted.size(), t.size());
      }
    }
  }
}

TEST(FitBox, TextThatFitsIsNotTouchedAndNoLinesMeansNoText) {
  const wrappingMetrics m(1);
  EXPECT_EQ(fitBox(m, fontRole::body, "Nothing to see", 360, 1), "Nothing to see");
  EXPECT_EQ(fitBox(m, fontRole::body, "Nothing to see", 360, 0), "");
  EXPECT_EQ(fitBox(m, fontRole::body, "Nothing to see", 0, 3), "");
  EXPECT_EQ(linesIn(m, fontRole::body, m.line(fontRole::body) * 3 + 2), 3);
  EXPECT_EQ(linesIn(m, fontRole::body, m.line(fontRole::body) - 1), 0);
}

TEST(Utf8Prefix, NeverSplitsACharacter) {
  const std::string t = "a\xC3\xBC\xE2\x80\x94z";  // a, ü, em dash, z
  EXPECT_EQ(utf8Prefix(t, 1), "a");
  EXPECT_EQ(utf8Prefix(t, 2), "a");
  EXPECT_EQ(utf8Prefix(t, 3), "a\xC3\xBC");
  EXPECT_EQ(utf8Prefix(t, 4), "a\xC3\xBC");
  EXPECT_EQ(utf8Prefix(t, 5), "a\xC3\xBC");
  EXPECT_EQ(utf8Prefix(t, 6), "a\xC3\xBC\xE2\x80\x94");
  EXPECT_EQ(utf8Prefix(t, 99), t);
}

// The window as a whole: a failure whose detail, code line, status and
// progress title are each 2 KB long lays out inside the client area, and
// every text painted stays inside its control.
TEST(LongTexts, EveryControlAndItsTextStayInsideTheWindow) {
  const std::string longText = longTexts()[0];
  for (double k : {1.0, 1.5}) {
    const wrappingMetrics m(k);
    view v;
    v.eyebrow = longText;
    v.headline = longText;
    v.detail = longText;
    v.code = longText;
    v.status = longText;
    v.note = longText;
    v.tone = toneBad;
    v.primary = command{longText, "Retry", request::run(action::update), true, true};
    v.secondary = command{"Details", "Details", request::run(action::repair), true, true};
    for (bool progress : {false, true}) {
      v.progress.visible = progress;
      v.progress.title = longText;
      v.progress.fraction = 0.5;
      const layoutRects r = layoutFor(v, "Stable", k, m, std::nullopt);
      for (int i = 0; i < kControlCount; ++i) {
        const rect& c = r[static_cast<std::size_t>(i)];
        SCOPED_TRACE(testing::Message() << "k " << k << " control " << kFirstControl + i);
        EXPECT_GE(c.x, 0);
        EXPECT_LE(c.x + c.w, clientWidth(k));
        EXPECT_LE(c.y + c.h, clientHeight(k));

        art::Canvas canvas = art::NewCanvas(c.w, c.h, art::Ground);
        binding b;
        b.name = i == 3 ? v.detail : i == 4 ? v.code : i == 2 ? v.headline : i == 1 ? v.eyebrow : "";
        b.cmd = i == 7 ? v.secondary : v.primary;
        paintSetting s;
        s.k = k;
        for (const textItem& t : paintControl(canvas, i, itemLook{}, v, b, s, m)) {
          if (t.shape == textShape::Box) {
            EXPECT_LE(m.wrapHeight(t.role, t.text, c.w, 1000), c.h) << t.text;
            EXPECT_TRUE(endsWithEllipsis(t.text)) << t.text;
          } else {
            EXPECT_GE(t.x, 0);
            EXPECT_LE(t.x + m.measure(t.role, t.text), c.w) << t.text;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace launcher
