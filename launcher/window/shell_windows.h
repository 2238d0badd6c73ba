// The launcher window on Win32: one fixed-size top-level window with eleven
// owner-drawn child controls, run by `runUI` on the calling thread. The `ui`
// record owns every window-side resource and implements the controller's
// view of the window (controllerHost).
#pragma once

// The art headers come before <windows.h>: wingdi.h defines RGB as a macro,
// which would break art's own RGB().
#include "launcher/art/font.h"
#include "launcher/window/background.h"
#include "launcher/window/palette.h"
// Then Windows.
#include <windows.h>
// After <windows.h>: the taskbar list (ITaskbarList3).
#include <shobjidl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_windows.h"
#include "launcher/actions/options.h"
#include "launcher/model/controller.h"
#include "launcher/model/taskbar_state.h"
#include "launcher/window/layout.h"

namespace launcher {

// ---- fonts and text ----

// One sized GDI font.
struct font {
  base::UniqueFont handle;
  int ascent = 0;
  int line = 0;      // height + external leading
  double cap = 0;    // estimated cap height in pixels
  int tracking = 0;  // extra pixels after every character
};

// The window's nine fonts, in the order of fontRole.
struct fontSet {
  std::array<font, kFontCount> fonts;
  const font& operator[](fontRole r) const { return fonts[static_cast<std::size_t>(r)]; }
};

// LOGFONTW face names hold at most 31 characters and the terminating NUL.
inline constexpr std::size_t kFaceNameMax = 31;

font makeFont(HDC measureDC, std::wstring_view face, double size, double capRatio, double tracking, double k);
fontSet makeFonts(HDC measureDC, double k);
int measure(HDC measureDC, const font& f, std::string_view text);
int wrapHeight(HDC measureDC, const font& f, std::string_view text, int width, int maxLines);
void textAt(HDC dc, const font& f, std::string_view text, int x, int baseline, const art::Color& colour);
void textBox(HDC dc, const font& f, std::string_view text, UINT format, const art::Color& colour, RECT box);

// The layout's text measurements, taken with the window's fonts in its
// measuring DC.
class gdiMetrics final : public textMetrics {
 public:
  gdiMetrics(HDC dc, const fontSet& fonts) : dc_(dc), fonts_(fonts) {}
  int measure(fontRole role, std::string_view text) const override {
    return launcher::measure(dc_, fonts_[role], text);
  }
  int wrapHeight(fontRole role, std::string_view text, int width, int lines) const override {
    return launcher::wrapHeight(dc_, fonts_[role], text, width, lines);
  }
  int line(fontRole role) const override { return fonts_[role].line; }

 private:
  HDC dc_;
  const fontSet& fonts_;
};

// DrawTextW formats: measuring a wrapped block, and drawing one.
inline constexpr UINT kWrapMeasure = DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS;
inline constexpr UINT kWrapDraw = DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS;

// The embedded font files, in registration order, and their registrations.
std::span<const std::uint8_t> embeddedFont(HINSTANCE instance, int resourceId);
std::vector<base::UniqueFontRegistration> registerFonts(HINSTANCE instance);

// ---- painting ----

// A memory DC with a 32-bit top-down DIB section selected into it.
struct surface {
  base::UniqueDC dc;
  base::UniqueBitmap bitmap;
  HGDIOBJ old = nullptr;
  int w = 0, h = 0;
  std::uint8_t* bits = nullptr;

  surface() = default;
  surface(const surface&) = delete;
  surface& operator=(const surface&) = delete;
  ~surface();
};
std::unique_ptr<surface> newSurface(int w, int h);

// The bytes of an RCDATA resource of the executable; empty when missing.
std::span<const std::uint8_t> embeddedData(HINSTANCE instance, int resourceId);

// One reference to a COM interface, released when the owner goes.
template <class I>
struct comTraits {
  using type = I*;
  static constexpr type invalid() noexcept { return nullptr; }
  static void close(type p) noexcept { p->Release(); }
};
template <class I>
using UniqueCom = base::Unique<comTraits<I>>;

// ---- the window ----

// Posted by the background renderer's thread when a background is ready
// (WM_APP itself carries the controller's updates).
inline constexpr UINT kBackgroundMsg = WM_APP + 1;

// One child control: its id, role and the rectangle last given to it. What is
// bound to it (text, command, visibility, enabled) is kept by the controller.
struct widget {
  int id = 0;
  int kind = 0;
  HWND hwnd = nullptr;
  int x = 0, y = 0, w = 0, h = 0;
};

class ui final : public controllerHost {
 public:
  explicit ui(const options& o);
  ~ui() override;

  // The whole run: window, message loop, shutdown. `tasksLeft` tells whether
  // a background task was still running when the wait for it ended.
  base::Result<> run(bool& tasksLeft);

  LRESULT windowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT buttonProc(HWND button, UINT msg, WPARAM wParam, LPARAM lParam);

  // controllerHost
  void setText(int id, const std::string& text) override;
  void setEnabled(int id, bool enabled) override;
  void setShown(int id, bool shown) override;
  void afterRefresh() override;
  void showMenu(int id, const std::vector<menuEntry>& entries) override;
  void closeSoon() override;
  base::Result<> restartLauncher() override;

 private:
  // The launcher file this process was started from (its path before a
  // self-update moved the running image aside).
  std::string launcherPath_;

  // System appearance and DPI.
  void readSystem();
  void styleCaption();
  void applyDPI(UINT newDpi);
  int P(double units) const { return px(k_, units); }

  // Widgets and layout. The controls are laid out before they exist and
  // created after the first frame (createWidgets).
  void createWidgets();
  void layout();
  void place(int id, int x, int y, int w, int h);
  void show(int id, bool shown);
  void keepFocus();
  int firstFocusable() const;  // the id focusFirst gives the focus to, or 0
  void focusFirst();
  SIZE outerSize() const;
  void center();
  void placeWindow(int x, int y);  // at (x, y), the size of the client area for the DPI
  bool relayoutAll_ = false;       // the whole window repaints after this layout
  widget* widgetOf(HWND h);
  widget& widgetAt(int id) { return widgets_[static_cast<std::size_t>(id - kFirstControl)]; }
  std::optional<int> lockupWidth() const;

  // Painting. The background is made by the renderer thread (or read back
  // from its cache file); until the exact one for the current size is in,
  // the window shows the previous one scaled, or the flat ground colour.
  backgroundKey backgroundKeyFor(double k) const;
  void startBackground();
  void renderBackground();
  void takeBackground();
  void makeIcons();
  // Draws control `w` in the state of its ODS_ flags into `dc` at `to`.
  void paint(const widget& w, unsigned itemState, bool hot, HDC dc, const RECT& to);
  // The shown controls, as they will draw themselves once created, into the
  // window's own first frame.
  void paintControls(HDC dc);
  void release();

  // The rest of the start, once: the controls, the background renderer and
  // the controller's first task; after the first frame, or after a short
  // wait when no frame comes.
  void finishStart();
  bool begun_ = false;
  bool widgetsMade_ = false;
  bool firstFrame_ = false;  // the window's first WM_PAINT has come

  // Animation and taskbar.
  void syncAnimation();
  void syncTaskbar();
  void createTaskbar();

  options o_;
  HINSTANCE instance_ = nullptr;
  HWND hwnd_ = nullptr;  // owned by window_ until WM_NCDESTROY
  base::UniqueWindow window_;
  std::unique_ptr<controller> ctl_;
  std::array<widget, kControlCount> widgets_{};
  std::map<HWND, WNDPROC> baseProc_;
  HWND hot_ = nullptr;
  UINT dpi_ = 96;
  double k_ = 1.0;
  fontSet fonts_;
  std::span<const std::uint8_t> brandBytes_;
  std::optional<art::Font> brand_;
  base::UniqueDC measureDC_;
  std::unique_ptr<surface> bg_;
  backgroundKey bgKey_;  // what bg_ holds; its build is empty while it is a stand-in
  std::string build_;    // this executable's build, the cache file's key
  std::atomic<HWND> bgWake_ = nullptr;
  std::unique_ptr<backgroundRenderer> renderer_;  // after brand_, which it reads: destroyed first
  HCURSOR hand_ = nullptr;
  bool contrast_ = false;
  bool still_ = false;
  palette pal_ = normalPalette();
  std::chrono::steady_clock::time_point animStart_{};
  bool animating_ = false;
  double phase_ = 0;
  UINT taskbarMsg_ = 0;
  std::array<base::UniqueIcon, 2> icons_;  // ICON_SMALL, ICON_BIG
  std::optional<HRESULT> com_;             // CoInitializeEx's answer, once called
  UniqueCom<ITaskbarList3> taskbar_;
  taskbarMirror taskState_;  // what the taskbar button shows
};

// Opens the window and returns when it has closed.
base::Result<> runUI(const options& o, bool& tasksLeft);

}  // namespace launcher
