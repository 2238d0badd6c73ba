// The one conversion every Windows file access of this program goes through.
#include <windows.h>

#include <vector>

#include "base/path.h"
#include "base/text.h"

namespace base {
namespace {

// GetCurrentDirectoryW, or for "D:" the current directory the system keeps
// for drive D (GetFullPathNameW of the bare drive); empty when it fails.
std::string currentDirectory(const wchar_t* drive) {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = drive != nullptr ? GetFullPathNameW(drive, static_cast<DWORD>(buf.size()), buf.data(), nullptr)
                               : GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) return {};
    if (n < buf.size()) return WideToUtf8(std::wstring_view(buf.data(), n));
    buf.resize(n);
  }
}

bool fullyQualified(std::string_view p) {
  if (p.size() >= 2 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/')) return true;
  return p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

}  // namespace

bool NativePath(std::string_view utf8, std::wstring& out) {
  if (!Utf8ToWide(utf8, out)) return false;
  std::string current;
  if (!fullyQualified(utf8)) {
    if (utf8.size() >= 2 && utf8[1] == ':') {
      const wchar_t drive[] = {out[0], L':', L'\0'};
      current = currentDirectory(drive);
    } else {
      current = currentDirectory(nullptr);
    }
  }
  return Utf8ToWide(ExtendedPath(utf8, current), out);
}

}  // namespace base
