// Owners of Windows resources (see unique.h). Each alias names the function
// that gives the resource back; use the one that matches the function that
// created it.
#pragma once

#include <windows.h>

#include "base/unique.h"

namespace base {

namespace detail {
template <class T>
void deleteGdiObject(T h) noexcept {
  ::DeleteObject(h);
}

template <class T, auto Close>
struct nullTraits {
  using type = T;
  static constexpr T invalid() noexcept { return nullptr; }
  static void close(T h) noexcept { Close(h); }
};
}  // namespace detail

// A kernel object handle whose "none" is null: processes, threads, events,
// jobs (CreateProcessW, OpenProcess, CreateEventW, ...).
using UniqueHandle = Unique<detail::nullTraits<HANDLE, ::CloseHandle>>;

struct fileHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type h) noexcept { ::CloseHandle(h); }
};
// A handle whose "none" is INVALID_HANDLE_VALUE: CreateFileW and
// CreateToolhelp32Snapshot.
using UniqueFileHandle = Unique<fileHandleTraits>;

struct findHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type h) noexcept { ::FindClose(h); }
};
// A directory search (FindFirstFileW / FindFirstFileExW).
using UniqueFindHandle = Unique<findHandleTraits>;

// A GDI object (font, bitmap, brush, pen, region) made by a Create* call.
template <class T>
using UniqueGdi = Unique<detail::nullTraits<T, detail::deleteGdiObject<T>>>;
using UniqueFont = UniqueGdi<HFONT>;
using UniqueBitmap = UniqueGdi<HBITMAP>;
using UniqueBrush = UniqueGdi<HBRUSH>;

// A memory DC made by CreateCompatibleDC (not one from GetDC, which is
// released with ReleaseDC).
using UniqueDC = Unique<detail::nullTraits<HDC, ::DeleteDC>>;

// A menu made by CreatePopupMenu or CreateMenu.
using UniqueMenu = Unique<detail::nullTraits<HMENU, ::DestroyMenu>>;

// An icon made by CreateIconIndirect.
using UniqueIcon = Unique<detail::nullTraits<HICON, ::DestroyIcon>>;

// A window made by CreateWindowExW.
using UniqueWindow = Unique<detail::nullTraits<HWND, ::DestroyWindow>>;

// A font registered with AddFontMemResourceEx.
using UniqueFontRegistration = Unique<detail::nullTraits<HANDLE, ::RemoveFontMemResourceEx>>;

// Memory from LocalAlloc, or handed out by FormatMessageW with
// FORMAT_MESSAGE_ALLOCATE_BUFFER.
using UniqueLocal = Unique<detail::nullTraits<HLOCAL, ::LocalFree>>;

}  // namespace base
