#include <windows.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "launcher/actions/install_root.h"

namespace launcher {

base::Result<std::string> absolutePath(std::string_view path) {
  std::wstring wide;
  if (!base::Utf8ToWide(path, wide)) return base::Fail("invalid path " + base::Quote(path));
  // GetFullPathNameW resolves against the current directory (and drive) and
  // removes "." and ".." components; it also turns "/" into "\".
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return base::Fail(base::FromWin32(GetLastError(), "GetFullPathNameW"));
    if (n < buf.size()) {
      std::wstring full(buf.data(), n);
      // No trailing separator, except on a root such as "C:\".
      while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
      return base::WideToUtf8(full);
    }
    buf.resize(n);
  }
}

base::Result<std::string> executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Fail(base::FromWin32(GetLastError(), "GetModuleFileNameW"));
    if (n < buf.size()) return base::WideToUtf8(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace launcher
