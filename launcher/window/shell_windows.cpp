// The launcher window's shell: start-up, the window and button procedures,
// the message loop and shutdown; system appearance and DPI; widgets and
// layout; and the window side of the controller.
#include "launcher/window/shell_windows.h"
// After shell_windows.h, which brings <windows.h>.
#include <dwmapi.h>
#include <objbase.h>

#include <cmath>

#include "base/text.h"
#include "launcher/actions/install_root.h"
#include "launcher/actions/release_config.h"
#include "launcher/actions/self_update.h"
#include "launcher/art/brand.h"
#include "launcher/window/resource_ids.h"
#include "updater/state.h"

namespace launcher {
namespace {

constexpr wchar_t kClassName[] = L"CorvanthielLauncher";
constexpr wchar_t kTitle[] = L"Corvanthiel";
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr UINT kUpdatesMsg = WM_APP;
constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT_PTR kCloseTimer = 2;
// Finishes the start (the controls, the first task) if the window has not
// painted by then (it may have been started minimised).
constexpr UINT_PTR kBeginTimer = 3;
constexpr UINT kBeginAfterMs = 250;
// Fires once the first frame is out: a timer's message comes only when no
// window of the thread has anything left to paint, and only after the thread
// has waited for messages, when Wine also sends the frame to the X server.
constexpr UINT_PTR kFirstFrameTimer = 4;
// Makes the window's icons for a new DPI once the window has repainted.
constexpr UINT_PTR kIconsTimer = 5;
constexpr UINT kAnimationPeriodMs = 33;
constexpr UINT kCloseDelayMs = 1800;
constexpr auto kShutdownWait = std::chrono::seconds(2);

// The process's current window, reached by the registered procedures.
ui* current = nullptr;

// Registration of the window class: once per process; a failure is kept and
// returned by every later run.
std::optional<base::Result<>> classRegistration;

LRESULT CALLBACK windowThunk(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (current) return current->windowProc(h, msg, wp, lp);
  return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK buttonThunk(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (current) return current->buttonProc(h, msg, wp, lp);
  return DefWindowProcW(h, msg, wp, lp);
}

std::wstring wideOf(std::string_view text) {
  std::wstring w;
  if (!base::Utf8ToWide(text, w)) w.clear();
  return w;
}

struct moduleTraits {
  using type = HMODULE;
  static type invalid() noexcept { return nullptr; }
  static void close(type h) noexcept { ::FreeLibrary(h); }
};
// A DLL loaded with LoadLibraryW.
using UniqueModule = base::Unique<moduleTraits>;

// A procedure that older Windows versions lack, looked up by name.
template <class F>
F optionalProc(const wchar_t* dll, const char* name) {
  HMODULE m = GetModuleHandleW(dll);
  if (!m) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Per-monitor DPI awareness (v2, else v1). Not fatal when refused: the
// application manifest declares the same awareness (and Wine refuses v2).
void setDPIAwareness() {
  using setContext = BOOL(WINAPI*)(HANDLE);
  auto set = optionalProc<setContext>(L"user32.dll", "SetProcessDpiAwarenessContext");
  if (!set) return;
  if (!set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))))
    set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3)));
}

// Dark popup menus through uxtheme's ordinal-only procedures, which exist
// from Windows 10 build 18362.
void darkMenus(bool dark) {
  struct osVersion {
    ULONG size, major, minor, build, platform;
    WCHAR servicePack[128];
  };
  using getVersion = LONG(WINAPI*)(osVersion*);
  auto rtlGetVersion = optionalProc<getVersion>(L"ntdll.dll", "RtlGetVersion");
  if (!rtlGetVersion) return;
  osVersion v{};
  v.size = sizeof v;  // 276
  if (rtlGetVersion(&v) != 0 || v.build < 18362) return;
  // Kept loaded: the menu mode is process-wide state of the library.
  static UniqueModule uxtheme(LoadLibraryW(L"uxtheme.dll"));
  if (!uxtheme) return;
  using setMode = int(WINAPI*)(int);
  using flush = void(WINAPI*)();
  if (auto set =
          reinterpret_cast<setMode>(reinterpret_cast<void*>(GetProcAddress(uxtheme.get(), MAKEINTRESOURCEA(135))))) {
    set(dark ? 2 : 0);
  }
  if (auto refresh =
          reinterpret_cast<flush>(reinterpret_cast<void*>(GetProcAddress(uxtheme.get(), MAKEINTRESOURCEA(136))))) {
    refresh();
  }
}

// Whether the system draws the window's frame at the window's own DPI, as
// under per-monitor awareness v2 (Windows 10 1703 and later); under v1, and
// under Wine, the frame stays as the window was created.
bool frameFollowsDpi() {
  using getContext = HANDLE(WINAPI*)();
  using equalContexts = BOOL(WINAPI*)(HANDLE, HANDLE);
  auto get = optionalProc<getContext>(L"user32.dll", "GetThreadDpiAwarenessContext");
  auto equal = optionalProc<equalContexts>(L"user32.dll", "AreDpiAwarenessContextsEqual");
  return get && equal && equal(get(), reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));
}

UINT dpiOf(HWND h) {
  using getDpi = UINT(WINAPI*)(HWND);
  if (auto get = optionalProc<getDpi>(L"user32.dll", "GetDpiForWindow")) {
    if (UINT d = get(h)) return d;
  }
  HDC screen = GetDC(nullptr);
  if (!screen) return 96;
  base::ScopeGuard releaseScreen([screen] { ReleaseDC(nullptr, screen); });
  int d = GetDeviceCaps(screen, LOGPIXELSX);
  return d > 0 ? static_cast<UINT>(d) : 96;
}

// The model at start: the options' channel and root, the installed state and
// whether the release configuration is usable.
model initialModel(const options& o) {
  model m;
  m.channel = o.channel;
  m.root = o.root;
  if (auto cfg = config(o)) {
    m.configured = true;
  } else {
    m.configErr = cfg.error().text();
  }
  updater::Config c;
  c.InstallDir = o.root;
  m.installed = updater::Status(c).value_or(updater::State{});
  return m;
}

}  // namespace

// ---- start-up and shutdown ----

ui::ui(const options& o) : o_(o) {
  for (int i = 0; i < kControlCount; ++i) {
    widgets_[static_cast<std::size_t>(i)].id = kFirstControl + i;
    widgets_[static_cast<std::size_t>(i)].kind = i;
  }
}

ui::~ui() {
  if (current == this) current = nullptr;
}

base::Result<> runUI(const options& o, bool& tasksLeft) {
  tasksLeft = false;
  ui window(o);
  return window.run(tasksLeft);
}

base::Result<> ui::run(bool& tasksLeft) {
  setDPIAwareness();
  // COM serves the taskbar button only, and starts with it (createTaskbar):
  // under Wine its start-up is several milliseconds of the first frame.
  base::ScopeGuard uninit([this] {
    if (com_ && SUCCEEDED(*com_)) CoUninitialize();
  });

  instance_ = GetModuleHandleW(nullptr);
  if (auto exe = executablePath()) launcherPath_ = *exe;

  // The background's renderer, held: no thread until the first frame is out
  // (applyDPI reads a kept background back for that frame).
  brandBytes_ = embeddedFont(instance_, IDR_FONT_MICHROMA);
  if (art::Font f; !brandBytes_.empty() && !art::ParseFont(brandBytes_, &f)) brand_ = f;
  readSystem();
  startBackground();

  std::vector<base::UniqueFontRegistration> registered = registerFonts(instance_);

  ctl_ = std::make_unique<controller>(o_, initialModel(o_), *this, builtDeps());
  base::ScopeGuard stopTasks([this] { ctl_->close(); });

  hand_ = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649) /* IDC_HAND */);
  measureDC_.reset(CreateCompatibleDC(nullptr));

  if (!classRegistration) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowThunk;
    wc.hInstance = instance_;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
    // The application icon at the system's sizes, until the window's own
    // are drawn for its DPI after the first frame.
    wc.hIcon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
    wc.hIconSm =
        static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    wc.lpszClassName = kClassName;
    if (RegisterClassExW(&wc)) {
      classRegistration = base::Result<>();
    } else {
      classRegistration = base::Fail(base::FromWin32(GetLastError(), "register the launcher window class"));
    }
  }
  if (!*classRegistration) return *classRegistration;

  current = this;
  taskbarMsg_ = RegisterWindowMessageW(L"TaskbarButtonCreated");
  HWND created = CreateWindowExW(0, kClassName, kTitle, kWindowStyle, CW_USEDEFAULT, CW_USEDEFAULT, 400, 300, nullptr,
                                 nullptr, instance_, nullptr);
  if (!created) return base::Fail(base::FromWin32(GetLastError(), "create the launcher window"));
  window_.reset(created);
  hwnd_ = created;
  ctl_->hub()->setWake([created] { PostMessageW(created, kUpdatesMsg, 0, 0); });
  bgWake_ = created;

  styleCaption();
  applyDPI(dpiOf(hwnd_));
  center();
  // The controls are laid out now and created after the first frame, which
  // the window paints whole itself (finishStart).
  ctl_->refresh();
  ShowWindow(hwnd_, SW_SHOWDEFAULT);
  SetFocus(hwnd_);
  // The controls and the first task (the launcher's own release check) come
  // once the first frame is out, so that neither delays it.
  SetTimer(hwnd_, kBeginTimer, kBeginAfterMs, nullptr);

  std::optional<base::Error> loopErr;
  MSG msg;
  for (;;) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) {
      loopErr = base::FromWin32(GetLastError(), "read the window's messages");
      break;
    }
    if (got == 0) break;
    if (hwnd_ && IsDialogMessageW(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  ctl_->close();
  tasksLeft = !ctl_->waitTasks(kShutdownWait);
  release();
  window_.reset();
  if (loopErr) return base::Fail(*loopErr);
  return {};
}

// ---- system appearance and DPI ----

void ui::readSystem() {
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof hc;
  contrast_ = SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
  BOOL animate = TRUE;
  if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animate, 0)) animate = TRUE;
  still_ = !animate;
  pal_ = normalPalette();
  if (contrast_) {
    pal_ = contrastPalette(systemColors{GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOW),
                                        GetSysColor(COLOR_GRAYTEXT), GetSysColor(COLOR_HIGHLIGHT),
                                        GetSysColor(COLOR_HIGHLIGHTTEXT)});
  }
  darkMenus(!contrast_);
}

void ui::styleCaption() {
  if (!hwnd_) return;
  auto set = [this](DWORD attribute, DWORD value) { DwmSetWindowAttribute(hwnd_, attribute, &value, sizeof value); };
  constexpr DWORD darkMode = 20, borderColor = 34, captionColor = 35, textColor = 36, colorDefault = 0xFFFFFFFF;
  if (contrast_) {
    set(darkMode, 0);
    set(borderColor, colorDefault);
    set(captionColor, colorDefault);
    set(textColor, colorDefault);
  } else {
    set(darkMode, 1);
    set(borderColor, art::Hairline.COLORREF());
    set(captionColor, art::Ground.COLORREF());
    set(textColor, art::Sub.COLORREF());
  }
}

void ui::applyDPI(UINT newDpi) {
  dpi_ = newDpi ? newDpi : 96;
  k_ = dpi_ / 96.0;
  fonts_ = fontSet{};  // the old fonts go before the new ones are made
  fonts_ = makeFonts(measureDC_.get(), k_);
  renderBackground();
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

// ---- widgets and layout ----

// Each control is created where the layout put it, with the text, state and
// visibility the controller last gave it.
void ui::createWidgets() {
  if (widgetsMade_ || !hwnd_) return;
  widgetsMade_ = true;
  for (int i = 0; i < kControlCount; ++i) {
    const int id = kFirstControl + i;
    const bool button = isButton(id);
    widget& w = widgets_[static_cast<std::size_t>(i)];
    const binding& b = ctl_->bound(id);
    DWORD style = WS_CHILD | (button ? (WS_TABSTOP | BS_OWNERDRAW) : SS_OWNERDRAW);
    if (b.shown) style |= WS_VISIBLE;
    if (button && !b.enabled) style |= WS_DISABLED;
    w.hwnd =
        CreateWindowExW(WS_EX_NOPARENTNOTIFY, button ? L"BUTTON" : L"STATIC", wideOf(b.name).c_str(), style, w.x, w.y,
                        w.w, w.h, hwnd_, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), instance_, nullptr);
    if (button && w.hwnd) {
      baseProc_[w.hwnd] =
          reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&buttonThunk)));
    }
  }
  // Unless the user has moved it meanwhile, the focus goes where it would
  // have been from the start.
  if (GetFocus() == hwnd_) focusFirst();
}

widget* ui::widgetOf(HWND h) {
  if (!h) return nullptr;
  for (auto& w : widgets_) {
    if (w.hwnd == h) return &w;
  }
  return nullptr;
}

// The width of the brand lockup drawn into the background at px(46).
std::optional<int> ui::lockupWidth() const {
  if (!brand_) return std::nullopt;
  return art::LockupWidth(*brand_, P(46));
}

void ui::layout() {
  gdiMetrics metrics(measureDC_.get(), fonts_);
  const layoutRects r = layoutFor(ctl_->shown(), ctl_->bound(idChannel).cmd.label, k_, metrics, lockupWidth());
  for (int i = 0; i < kControlCount; ++i) {
    const rect& q = r[static_cast<std::size_t>(i)];
    place(kFirstControl + i, q.x, q.y, q.w, q.h);
  }
}

void ui::place(int id, int x, int y, int w, int h) {
  widget& wd = widgetAt(id);
  if (wd.x == x && wd.y == y && wd.w == w && wd.h == h) return;
  wd.x = x;
  wd.y = y;
  wd.w = w;
  wd.h = h;
  // Its old pixels are not kept: every control repaints after a layout. In
  // a relayout of the whole window nothing is redrawn where it was either.
  if (wd.hwnd) {
    SetWindowPos(wd.hwnd, nullptr, x, y, w, h,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS | (relayoutAll_ ? SWP_NOREDRAW : 0));
  }
}

void ui::show(int id, bool shown) {
  widget& wd = widgetAt(id);
  if (!shown && hot_ == wd.hwnd) hot_ = nullptr;
  if (wd.hwnd) ShowWindow(wd.hwnd, shown ? SW_SHOWNA : SW_HIDE);
}

void ui::keepFocus() {
  if (!hwnd_ || GetActiveWindow() != hwnd_) return;
  if (widget* w = widgetOf(GetFocus())) {
    const binding& b = ctl_->bound(w->id);
    if (b.shown && b.enabled) return;
  }
  focusFirst();
}

int ui::firstFocusable() const {
  for (int id : {idPrimary, idSecondary, idChannel, idSettings}) {
    const binding& b = ctl_->bound(id);
    if (b.shown && b.enabled) return id;
  }
  return 0;
}

void ui::focusFirst() {
  if (const int id = firstFocusable(); id != 0 && widgetAt(id).hwnd) {
    SetFocus(widgetAt(id).hwnd);
    return;
  }
  if (hwnd_) SetFocus(hwnd_);
}

SIZE ui::outerSize() const {
  RECT r{0, 0, clientWidth(k_), clientHeight(k_)};
  using adjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  if (auto forDpi = optionalProc<adjust>(L"user32.dll", "AdjustWindowRectExForDpi")) {
    forDpi(&r, kWindowStyle, FALSE, 0, dpi_);
  } else {
    AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);
  }
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void ui::center() {
  const SIZE s = outerSize();
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
  const RECT& work = mi.rcWork;
  const int x = work.left + (work.right - work.left - s.cx) / 2;
  const int y = work.top + (2 * (work.bottom - work.top - s.cy)) / 5;
  placeWindow(x, y);
}

// The frame is the one of the window's DPI where the system draws it so, else
// the one the window has; the client area it leaves is checked, and a wrong
// one corrected once.
void ui::placeWindow(int x, int y) {
  SIZE s = outerSize();
  RECT outer{}, client{};
  if (!frameFollowsDpi() && GetWindowRect(hwnd_, &outer) && GetClientRect(hwnd_, &client)) {
    s.cx = clientWidth(k_) + (outer.right - outer.left) - (client.right - client.left);
    s.cy = clientHeight(k_) + (outer.bottom - outer.top) - (client.bottom - client.top);
  }
  SetWindowPos(hwnd_, nullptr, x, y, s.cx, s.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  if (!GetClientRect(hwnd_, &client)) return;
  const int dx = clientWidth(k_) - (client.right - client.left);
  const int dy = clientHeight(k_) - (client.bottom - client.top);
  if (dx != 0 || dy != 0) {
    SetWindowPos(hwnd_, nullptr, 0, 0, s.cx + dx, s.cy + dy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  }
}

// ---- the controller's window ----

void ui::setText(int id, const std::string& text) {
  widget& w = widgetAt(id);
  if (w.hwnd) SetWindowTextW(w.hwnd, wideOf(text).c_str());
}

void ui::setEnabled(int id, bool enabled) {
  widget& w = widgetAt(id);
  if (w.hwnd) EnableWindow(w.hwnd, enabled);
  if (hot_ && hot_ == w.hwnd) hot_ = nullptr;
}

void ui::setShown(int id, bool shown) { show(id, shown); }

void ui::afterRefresh() {
  layout();
  // Before the controls exist, the window paints them itself.
  if (!widgetsMade_ && hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
  for (const widget& w : widgets_) {
    if (w.hwnd) InvalidateRect(w.hwnd, nullptr, FALSE);
  }
  keepFocus();
  syncTaskbar();
  syncAnimation();
}

void ui::showMenu(int id, const std::vector<menuEntry>& entries) {
  base::UniqueMenu menu(CreatePopupMenu());
  if (!menu) return;
  // A submenu becomes part of its parent once appended, and is destroyed with it.
  auto fill = [](HMENU into, const std::vector<menuEntry>& rows, auto& self) -> void {
    for (const menuEntry& e : rows) {
      if (!e.cmd.visible) continue;
      UINT flags = MF_STRING;
      if (!e.cmd.enabled) flags |= MF_GRAYED;
      if (e.ticked) flags |= MF_CHECKED;
      if (!e.submenu.empty()) {
        HMENU sub = CreatePopupMenu();
        if (sub == nullptr) continue;
        self(sub, e.submenu, self);
        AppendMenuW(into, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), wideOf(e.label).c_str());
        continue;
      }
      AppendMenuW(into, flags, static_cast<UINT_PTR>(e.id), wideOf(e.label).c_str());
    }
  };
  fill(menu.get(), entries, fill);
  const widget& w = widgetAt(id);
  POINT anchor{w.x + w.w - P(5), w.y};
  ClientToScreen(hwnd_, &anchor);
  TrackPopupMenuEx(menu.get(), TPM_RIGHTALIGN | TPM_BOTTOMALIGN, anchor.x, anchor.y, hwnd_, nullptr);
}

void ui::closeSoon() { SetTimer(hwnd_, kCloseTimer, kCloseDelayMs, nullptr); }

// The new launcher gets this process's own command line as it was given, so
// every argument keeps its exact quoting; this window closes without waiting
// for it (its first frame marks its start healthy).
base::Result<> ui::restartLauncher() {
  std::wstring program;
  if (launcherPath_.empty() || !base::Utf8ToWide(launcherPath_, program)) {
    return base::Fail("start the updated launcher: its path is unknown");
  }
  std::wstring line = GetCommandLineW();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return base::Fail(base::FromWin32(GetLastError(), "start the updated launcher " + launcherPath_));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  return {};
}

// ---- animation and taskbar ----

void ui::syncAnimation() {
  const progressView& p = ctl_->shown().progress;
  const bool animate = p.visible && p.fraction < 0 && !still_;
  if (animate && !animating_) {
    animStart_ = std::chrono::steady_clock::now();
    SetTimer(hwnd_, kAnimationTimer, kAnimationPeriodMs, nullptr);
    animating_ = true;
  } else if (!animate && animating_) {
    KillTimer(hwnd_, kAnimationTimer);
    animating_ = false;
  }
}

// ---- procedures ----

void ui::finishStart() {
  if (begun_ || !ctl_) return;
  begun_ = true;
  if (hwnd_) {
    KillTimer(hwnd_, kBeginTimer);
    KillTimer(hwnd_, kFirstFrameTimer);
  }
  createWidgets();
  makeIcons();
  if (renderer_) renderer_->allowRendering();
  ctl_->begin();
}

LRESULT ui::windowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      // The system has destroyed the window: nothing is left to own.
      if (window == hwnd_) {
        (void)window_.release();
        hwnd_ = nullptr;
      }
      return DefWindowProcW(window, msg, wParam, lParam);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      if (bg_) BitBlt(dc, 0, 0, bg_->w, bg_->h, bg_->dc.get(), 0, 0, SRCCOPY);
      if (window == hwnd_ && !widgetsMade_) paintControls(dc);
      EndPaint(window, &ps);
      // The window's first frame is on the screen: this start was healthy,
      // and the background may be drawn if it was not read back.
      if (window == hwnd_) {
        launcher::markStartHealthy();
        if (!firstFrame_) {
          firstFrame_ = true;
          SetTimer(window, kFirstFrameTimer, USER_TIMER_MINIMUM, nullptr);
        }
      }
      return 0;
    }
    case WM_CLOSE:
      if (ctl_) ctl_->close();
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
      if (window == hwnd_ && ctl_) {
        readSystem();
        styleCaption();
        renderBackground();
        InvalidateRect(window, nullptr, FALSE);
        ctl_->refresh();
      }
      return DefWindowProcW(window, msg, wParam, lParam);
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const int id = static_cast<int>(item->CtlID);
      if (id >= kFirstControl && id < kFirstControl + kControlCount) {
        paint(widgetAt(id), item->itemState, item->hwndItem != nullptr && item->hwndItem == hot_, item->hDC,
              item->rcItem);
      }
      return 1;
    }
    case WM_COMMAND: {
      if (HIWORD(wParam) != 0 || !ctl_) return 0;
      const widget* focused = widgetOf(GetFocus());
      ctl_->command(LOWORD(wParam), focused ? focused->id : 0);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kAnimationTimer) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - animStart_).count();
        phase_ = seconds / 1.8 - std::floor(seconds / 1.8);
        if (HWND meter = widgetAt(idProgress).hwnd) InvalidateRect(meter, nullptr, FALSE);
      } else if (wParam == kFirstFrameTimer || wParam == kBeginTimer) {
        finishStart();
      } else if (wParam == kIconsTimer) {
        KillTimer(window, kIconsTimer);
        makeIcons();
      } else if (wParam == kCloseTimer) {
        KillTimer(window, kCloseTimer);
        PostMessageW(window, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_DPICHANGED: {
      applyDPI(LOWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      placeWindow(suggested->left, suggested->top);
      // Everything repaints: the controls move without redrawing on the way.
      relayoutAll_ = true;
      if (ctl_) ctl_->refresh();
      relayoutAll_ = false;
      InvalidateRect(window, nullptr, FALSE);
      // The title bar keeps the old icons, scaled, for the one repaint.
      SetTimer(window, kIconsTimer, USER_TIMER_MINIMUM, nullptr);
      return 0;
    }
    case kUpdatesMsg:
      if (ctl_) ctl_->drain();
      return 0;
    case kBackgroundMsg:
      takeBackground();
      return 0;
    default:
      if (taskbarMsg_ != 0 && msg == taskbarMsg_) {
        createTaskbar();
        return 0;
      }
      return DefWindowProcW(window, msg, wParam, lParam);
  }
}

LRESULT ui::buttonProc(HWND button, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto base = baseProc_.find(button);
  WNDPROC previous = base != baseProc_.end() ? base->second : nullptr;
  auto forward = [&] {
    return previous ? CallWindowProcW(previous, button, msg, wParam, lParam)
                    : DefWindowProcW(button, msg, wParam, lParam);
  };
  switch (msg) {
    case WM_SETCURSOR:
      SetCursor(hand_);
      return 1;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEMOVE:
      if (hot_ != button) {
        HWND before = hot_;
        hot_ = button;
        TRACKMOUSEEVENT tme{};
        tme.cbSize = sizeof tme;
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = button;
        TrackMouseEvent(&tme);
        InvalidateRect(button, nullptr, FALSE);
        if (before) InvalidateRect(before, nullptr, FALSE);
      }
      return forward();
    case WM_MOUSELEAVE:
      if (hot_ == button) {
        hot_ = nullptr;
        InvalidateRect(button, nullptr, FALSE);
      }
      return forward();
    default:
      return forward();
  }
}

}  // namespace launcher
