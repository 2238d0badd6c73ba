// corvanthiel-minimal-window.exe: the smallest Win32 program that shows a
// window and paints its client area, built with the same compiler, flags and
// static runtime as the launcher. The first-frame measurement
// (scripts/first_frame.py) starts it beside the launcher to tell what a
// window costs under the same Wine before any of the launcher's own work.
//
// The client area is the launcher's size at 96 dpi (960 x 560), or W x H with
// `--client WxH` (the launcher's size at another DPI: the program is then
// per-monitor DPI aware, as the launcher is), centred on the work area, and
// painted in one solid colour. The program ends when the window is closed,
// or by itself after `--exit-after-ms N` milliseconds.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr wchar_t kClassName[] = L"CorvanthielMinimalWindow";
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr UINT_PTR kExitTimer = 1;

LRESULT CALLBACK windowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      HBRUSH brush = CreateSolidBrush(RGB(40, 120, 200));
      RECT r;
      GetClientRect(window, &r);
      FillRect(dc, &r, brush);
      DeleteObject(brush);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_TIMER:
      if (wParam == kExitTimer) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, msg, wParam, lParam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int show) {
  UINT exitAfter = 0;
  if (const wchar_t* flag = std::wcsstr(commandLine, L"--exit-after-ms ")) {
    exitAfter = static_cast<UINT>(std::wcstoul(flag + std::wcslen(L"--exit-after-ms "), nullptr, 10));
  }
  LONG clientW = 960, clientH = 560;
  if (const wchar_t* flag = std::wcsstr(commandLine, L"--client ")) {
    wchar_t* end = nullptr;
    const long w = std::wcstol(flag + std::wcslen(L"--client "), &end, 10);
    const long h = end && *end == L'x' ? std::wcstol(end + 1, nullptr, 10) : 0;
    if (w < 1 || h < 1) return 2;
    clientW = w;
    clientH = h;
    using setContext = BOOL(WINAPI*)(HANDLE);
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
      if (auto set = reinterpret_cast<setContext>(
              reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
        if (!set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))))
          set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3)));
      }
    }
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) return 1;

  RECT r{0, 0, clientW, clientH};
  AdjustWindowRectEx(&r, kStyle, FALSE, 0);
  const int w = r.right - r.left, h = r.bottom - r.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  HWND window =
      CreateWindowExW(0, kClassName, L"Minimal window", kStyle, work.left + (work.right - work.left - w) / 2,
                      work.top + (2 * (work.bottom - work.top - h)) / 5, w, h, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  if (exitAfter) SetTimer(window, kExitTimer, exitAfter, nullptr);
  ShowWindow(window, show == SW_HIDE ? SW_SHOWDEFAULT : show);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
