// Fonts and text drawing of the launcher window: the three embedded faces,
// the nine sized GDI fonts and the four text primitives.
#include "launcher/window/shell_windows.h"
// After shell_windows.h, which brings <windows.h>.
#include <cmath>

#include "base/text.h"
#include "launcher/window/resource_ids.h"

namespace launcher {
namespace {

// Text that cannot be converted becomes an empty string, so the four text functions below treat it
// like empty text: it measures 0 and draws nothing.
std::wstring wideOf(std::string_view text) {
  std::wstring w;
  if (!base::Utf8ToWide(text, w)) w.clear();
  return w;
}

// Selects an object into a DC for one scope and restores the previous one.
class selection {
 public:
  // The object returned by SelectObject is kept so the destructor can put it back. Only the
  // selection is restored; character spacing and other DC state are not.
  selection(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  ~selection() { SelectObject(dc_, old_); }
  selection(const selection&) = delete;
  selection& operator=(const selection&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace

// The span points into the loaded module's own resource data, so it owns nothing and there is
// nothing to free. It stays valid while the module is loaded.
std::span<const std::uint8_t> embeddedFont(HINSTANCE instance, int resourceId) {
  HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!res) return {};
  HGLOBAL loaded = LoadResource(instance, res);
  DWORD size = SizeofResource(instance, res);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || size == 0) return {};
  return {static_cast<const std::uint8_t*>(data), size};
}

std::vector<base::UniqueFontRegistration> registerFonts(HINSTANCE instance) {
  std::vector<base::UniqueFontRegistration> out;
  for (int id : {IDR_FONT_MICHROMA, IDR_FONT_PLEX_SANS, IDR_FONT_PLEX_MONO}) {
    auto bytes = embeddedFont(instance, id);
    // A face that is missing or refused by GDI is skipped, so the result can be shorter than the
    // list and a position in it does not identify a face.
    if (bytes.empty()) continue;
    DWORD count = 0;
    // The API takes a non-const pointer but only reads the bytes.
    HANDLE h = AddFontMemResourceEx(const_cast<std::uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()), nullptr,
                                    &count);
    if (h) out.emplace_back(h);
  }
  return out;
}

font makeFont(HDC measureDC, std::wstring_view face, double size, double capRatio, double tracking, double k) {
  LOGFONTW lf{};
  // A negative height asks GDI for the character height without internal leading; size 14 at scale
  // 1.5 gives -21.
  lf.lfHeight = -px(k, size);
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lf.lfPitchAndFamily = DEFAULT_PITCH;
  const std::size_t n = std::min(face.size(), kFaceNameMax);
  face.copy(lf.lfFaceName, n);
  lf.lfFaceName[n] = L'\0';

  font f;
  f.handle.reset(CreateFontIndirectW(&lf));
  if (f.handle) {
    TEXTMETRICW tm{};
    // Declared after `f`, and gone before it is returned, so the DC never holds the new font
    // beyond this block. If creation fails, ascent and line stay 0.
    selection sel(measureDC, f.handle.get());
    if (GetTextMetricsW(measureDC, &tm)) {
      f.ascent = tm.tmAscent;
      f.line = tm.tmHeight + tm.tmExternalLeading;
    }
  }
  // The cap height stays fractional while tracking is rounded to whole pixels: 0.75 x 17 x 1.5 is
  // 19.125, but a tracking of 2.8 x 1.5 becomes 4.
  f.cap = capRatio * size * k;
  f.tracking = px(k, tracking);
  return f;
}

fontSet makeFonts(HDC measureDC, double k) {
  fontSet set;
  for (int i = 0; i < kFontCount; ++i) {
    const fontSpec& s = specOf(static_cast<fontRole>(i));
    set.fonts[static_cast<std::size_t>(i)] = makeFont(measureDC, s.face, s.size, s.capRatio, s.tracking, k);
  }
  return set;
}

int measure(HDC measureDC, const font& f, std::string_view text) {
  std::wstring w = wideOf(text);
  if (w.empty()) return 0;
  selection sel(measureDC, f.handle.get());
  SetTextCharacterExtra(measureDC, f.tracking);
  SIZE extent{};
  GetTextExtentPoint32W(measureDC, w.data(), static_cast<int>(w.size()), &extent);
  // The spacing belongs to the DC, not the font, so `selection` does not undo it. Left set, it
  // would widen the text wrapHeight measures next in the same DC.
  SetTextCharacterExtra(measureDC, 0);
  // The extra space after the last character does not count.
  return extent.cx - f.tracking;
}

int wrapHeight(HDC measureDC, const font& f, std::string_view text, int width, int maxLines) {
  std::wstring w = wideOf(text);
  if (w.empty()) return 0;
  RECT r{0, 0, width, 0};
  {
    selection sel(measureDC, f.handle.get());
    // DT_CALCRECT draws nothing; it keeps the width for wrapped text and moves the bottom edge
    // down. As the top is 0, the bottom is the height.
    DrawTextW(measureDC, w.data(), static_cast<int>(w.size()), &r, kWrapMeasure);
  }
  // The cap hides how far a longer text runs on, which is why fitBox asks for one line more than
  // it allows.
  return std::min(f.line * maxLines, static_cast<int>(r.bottom));
}

// The font, colour, spacing and alignment stay set in the DC afterwards. textBox sets each of
// these itself, so the two can be called in any order.
void textAt(HDC dc, const font& f, std::string_view text, int x, int baseline, const art::Color& colour) {
  std::wstring w = wideOf(text);
  if (w.empty()) return;
  SelectObject(dc, f.handle.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour.COLORREF());
  SetTextCharacterExtra(dc, f.tracking);
  SetTextAlign(dc, TA_LEFT | TA_BASELINE);
  TextOutW(dc, x, baseline, w.data(), static_cast<int>(w.size()));
}

void textBox(HDC dc, const font& f, std::string_view text, UINT format, const art::Color& colour, RECT box) {
  std::wstring w = wideOf(text);
  if (w.empty()) return;
  SelectObject(dc, f.handle.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour.COLORREF());
  SetTextCharacterExtra(dc, 0);
  // DrawTextW positions text correctly only with top alignment; the baseline alignment left by
  // textAt would shift it upwards. The spacing is zero to match how wrapHeight measured the block.
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  DrawTextW(dc, w.data(), static_cast<int>(w.size()), &box, format);
}

}  // namespace launcher
