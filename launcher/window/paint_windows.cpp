// Painting of the launcher window: the pre-rendered background, the window
// icons and the owner-drawn controls. The art library draws the shapes on a
// canvas (paint_plan.h); GDI draws the text on the same pixels afterwards;
// every control is composed off screen over the background under it and
// copied to the screen with one BitBlt.
#include "launcher/window/shell_windows.h"
// After shell_windows.h, which brings <windows.h>.
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "launcher/actions/release_config.h"
#include "launcher/window/paint_plan.h"
#include "launcher/window/resource_ids.h"

namespace launcher {
namespace {

static_assert(kItemSelected == ODS_SELECTED && kItemDisabled == ODS_DISABLED && kItemFocus == ODS_FOCUS &&
              kItemNoFocusRect == ODS_NOFOCUSRECT);

std::span<std::uint8_t> pixels(surface& s) {
  return {s.bits, static_cast<std::size_t>(s.w) * static_cast<std::size_t>(s.h) * 4};
}

// GetSystemMetricsForDpi where Windows has it (Windows 10 1607 and later),
// else the system DPI's metric.
int metricForDpi(int metric, UINT dpi) {
  using forDpi = int(WINAPI*)(int, UINT);
  static const auto get = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<forDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")))
                  : nullptr;
  }();
  return get ? get(metric, dpi) : GetSystemMetrics(metric);
}

// This executable's build, as far as its background is concerned: the
// launcher's version, and the link time, image size and file size of the
// executable (the embedded photo and fonts are inside it).
std::string buildOf(HINSTANCE instance, const std::string& exePath) {
  std::string id(builtInSettings().launcherVersion);
  const auto* base = reinterpret_cast<const std::uint8_t*>(instance);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos && dos->e_magic == IMAGE_DOS_SIGNATURE) {
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature == IMAGE_NT_SIGNATURE) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "+%08lx.%08lx", static_cast<unsigned long>(nt->FileHeader.TimeDateStamp),
                    static_cast<unsigned long>(nt->OptionalHeader.SizeOfImage));
      id += buf;
    }
  }
  WIN32_FILE_ATTRIBUTE_DATA file{};
  std::wstring wide;
  if (!exePath.empty() && base::Utf8ToWide(exePath, wide) &&
      GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &file)) {
    char buf[24];
    std::snprintf(buf, sizeof buf, ".%llu",
                  (static_cast<unsigned long long>(file.nFileSizeHigh) << 32) | file.nFileSizeLow);
    id += buf;
  }
  return id;
}

}  // namespace

surface::~surface() {
  if (dc && old) SelectObject(dc.get(), old);
}

std::unique_ptr<surface> newSurface(int w, int h) {
  if (w <= 0 || h <= 0) return nullptr;
  auto s = std::make_unique<surface>();
  s->dc.reset(CreateCompatibleDC(nullptr));
  if (!s->dc) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  s->bitmap.reset(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!s->bitmap || !bits) return nullptr;
  s->old = SelectObject(s->dc.get(), s->bitmap.get());
  s->w = w;
  s->h = h;
  s->bits = static_cast<std::uint8_t*>(bits);
  return s;
}

std::span<const std::uint8_t> embeddedData(HINSTANCE instance, int resourceId) {
  HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(resourceId), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!res) return {};
  HGLOBAL loaded = LoadResource(instance, res);
  const DWORD size = SizeofResource(instance, res);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || size == 0) return {};
  return {static_cast<const std::uint8_t*>(data), size};
}

backgroundKey ui::backgroundKeyFor(double k) const {
  return backgroundKey{clientWidth(k), clientHeight(k), k, contrast_ ? contrastMode::High : contrastMode::Normal,
                       build_};
}

void ui::startBackground() {
  build_ = buildOf(instance_, launcherPath_);
  const std::span<const std::uint8_t> jpeg = embeddedData(instance_, IDR_BACKDROP);
  const art::Font* brand = brand_ ? &*brand_ : nullptr;
  // The renderer draws the normal form only (high contrast is drawn at once
  // on the window thread), whose palette is always the design's.
  auto render = [jpeg, brand](const backgroundKey& key) {
    const art::Canvas c = backgroundCanvas(key.k, normalPalette(), key.contrast, jpeg, brand);
    std::vector<std::uint8_t> bgra(c.Pix.size());
    c.PutBGRA(bgra);
    return bgra;
  };
  auto ready = [this] {
    if (HWND h = bgWake_.load()) PostMessageW(h, kBackgroundMsg, 0, 0);
  };
  // Held until the first frame is out (the controls' first paint included):
  // a background read back from its file is in that frame (applyDPI's
  // request reads it), one to be drawn follows it.
  renderer_ = std::make_unique<backgroundRenderer>(render, ready, o_.root, backgroundRenderer::start::held);
}

void ui::renderBackground() {
  const backgroundKey key = backgroundKeyFor(k_);
  const int W = key.w, H = key.h;
  if (key.contrast == contrastMode::High || !renderer_) {
    // The flat ground in the system's colours (or a window without its
    // renderer thread): drawn here.
    bg_.reset();
    bg_ = newSurface(W, H);
    if (!bg_) return;
    const art::Canvas c =
        backgroundCanvas(k_, pal_, key.contrast, embeddedData(instance_, IDR_BACKDROP), brand_ ? &*brand_ : nullptr);
    GdiFlush();
    c.PutBGRA(pixels(*bg_));
    bgKey_ = key;
    return;
  }
  if (bg_ && bgKey_ == key) return;
  renderer_->request(key);
  // The first frame shows a background read back from its file, never waits
  // for one that has to be drawn: a held renderer has read it within
  // request(), a running one is waited for while it reads (a few
  // milliseconds).
  if (!bg_) renderer_->waitWhileReading(std::chrono::milliseconds(500));
  takeBackground();
  if (bg_ && bgKey_ == key) return;
  // Until the exact one is in: the one shown, scaled, or the flat ground.
  auto next = newSurface(W, H);
  if (!next) {
    bg_.reset();
    return;
  }
  GdiFlush();
  if (bg_ && bgKey_.contrast == contrastMode::Normal) {
    scaleBGRA(pixels(*bg_), bg_->w, bg_->h, pixels(*next), W, H);
  } else {
    art::PutFlatBGRA(pixels(*next), W, H, pal_.ground);
  }
  bg_ = std::move(next);
  bgKey_ = key;
  bgKey_.build.clear();  // a stand-in
}

void ui::takeBackground() {
  if (!renderer_) return;
  std::optional<backgroundPixels> got = renderer_->take();
  if (!got || got->key != backgroundKeyFor(k_)) return;
  auto next = newSurface(got->key.w, got->key.h);
  if (!next || pixels(*next).size() != got->bgra.size()) return;
  GdiFlush();
  std::copy(got->bgra.begin(), got->bgra.end(), next->bits);
  bg_ = std::move(next);
  bgKey_ = got->key;
  // Every control copies the background under it: all of them repaint.
  if (hwnd_) RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void ui::makeIcons() {
  if (!hwnd_) return;
  constexpr std::array<int, 2> metrics{SM_CXSMICON, SM_CXICON};
  for (std::size_t index = 0; index < metrics.size(); ++index) {
    const int size = metricForDpi(metrics[index], dpi_);
    if (size <= 0) continue;
    const std::vector<std::uint8_t> bgra = iconBGRA(size);
    auto s = newSurface(size, size);
    if (!s || bgra.size() != pixels(*s).size()) continue;
    GdiFlush();
    std::copy(bgra.begin(), bgra.end(), s->bits);
    // The colour bitmap's alpha is the icon's transparency; the mask only has
    // to exist.
    base::UniqueBitmap mask(CreateBitmap(size, size, 1, 1, nullptr));
    if (!mask) continue;
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask.get();
    info.hbmColor = s->bitmap.get();
    // A bitmap selected into a DC cannot be used by another call.
    SelectObject(s->dc.get(), s->old);
    base::UniqueIcon icon(CreateIconIndirect(&info));
    SelectObject(s->dc.get(), s->bitmap.get());
    if (!icon) continue;
    SendMessageW(hwnd_, WM_SETICON, index == 0 ? ICON_SMALL : ICON_BIG, reinterpret_cast<LPARAM>(icon.get()));
    // The window uses the new icon now; the previous one can go.
    icons_[index] = std::move(icon);
  }
}

void ui::release() {
  // The renderer thread ends first (after the background it is making).
  bgWake_ = nullptr;
  renderer_.reset();
  fonts_ = fontSet{};
  bg_.reset();
  for (auto& icon : icons_) icon.reset();
  taskbar_.reset();
}

void ui::paint(const widget& w, unsigned itemState, bool hot, HDC target, const RECT& to) {
  const int W = to.right - to.left;
  const int H = to.bottom - to.top;
  auto s = newSurface(W, H);
  if (!s) return;
  // No pending GDI work may touch the DIB while its memory is written.
  GdiFlush();
  if (bg_) copyUnder(pixels(*bg_), bg_->w, bg_->h, w.x, w.y, pixels(*s), W, H);
  art::Canvas c = art::FromBGRA(pixels(*s), W, H);

  const binding& b = ctl_->bound(w.id);
  const itemLook look = lookOf(itemState, b.enabled, hot);
  paintSetting setting;
  setting.pal = pal_;
  setting.k = k_;
  setting.contrast = contrast_ ? contrastMode::High : contrastMode::Normal;
  setting.sweep = still_ ? art::Sweep::Still : art::Sweep::Moving;
  setting.phase = phase_;
  setting.brandOutline = brand_.has_value();
  const gdiMetrics metrics(measureDC_.get(), fonts_);
  const std::vector<textItem> text = paintControl(c, w.kind, look, ctl_->shown(), b, setting, metrics);

  c.PutBGRA(pixels(*s));
  HDC dc = s->dc.get();
  for (const textItem& t : text) {
    const font& f = fonts_[t.role];
    if (t.shape == textShape::Box) {
      textBox(dc, f, t.text, kWrapDraw, t.colour, RECT{0, 0, W, H});
    } else {
      textAt(dc, f, t.text, t.x, static_cast<int>(std::lround(t.y + f.cap / 2)), t.colour);
    }
  }
  BitBlt(target, to.left, to.top, W, H, dc, 0, 0, SRCCOPY);
}

void ui::paintControls(HDC dc) {
  // The control that gets the focus once created draws with it, as the
  // dialog manager's keyboard cues show it.
  const int focus = GetFocus() == hwnd_ ? firstFocusable() : 0;
  const bool hideFocus = (SendMessageW(hwnd_, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
  for (const widget& w : widgets_) {
    if (!ctl_->bound(w.id).shown || w.w <= 0 || w.h <= 0) continue;
    unsigned state = 0;
    if (w.id == focus) state = ODS_FOCUS | (hideFocus ? ODS_NOFOCUSRECT : 0u);
    paint(w, state, false, dc, RECT{w.x, w.y, w.x + w.w, w.y + w.h});
  }
}

// ---- taskbar ----

void ui::createTaskbar() {
  if (!com_) com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!taskbar_) {
    ITaskbarList3* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list))) || !list) {
      return;
    }
    taskbar_.reset(list);
    (void)taskbar_.get()->HrInit();
  }
  // The button is new (or was recreated by the shell): send the state again.
  taskState_.forget();
  syncTaskbar();
}

void ui::syncTaskbar() {
  if (!taskbar_ || !hwnd_) return;
  const taskbarState next = taskbarFor(ctl_->shown().progress, ctl_->state().last, ctl_->lastFraction());
  if (!taskState_.change(next)) return;
  ITaskbarList3* list = taskbar_.get();
  (void)list->SetProgressState(hwnd_, static_cast<TBPFLAG>(next.state));
  if (carriesValue(next.state)) (void)list->SetProgressValue(hwnd_, next.value, kTaskbarTotal);
}

}  // namespace launcher
