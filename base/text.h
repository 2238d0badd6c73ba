// Text helpers that must behave the same in every locale.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Lower-cases UTF-8 text character by character with the ordinary Unicode
// case mapping, independent of the process's locale. Bytes that are not valid
// UTF-8 are kept as they are.
std::string ToLowerUnicode(std::string_view s);

// ASCII-only lower case.
std::string ToLowerASCII(std::string_view s);

#ifdef _WIN32
// UTF-8 <-> UTF-16 for the Windows API. A text holding NUL cannot become a
// zero-terminated Windows string and fails.
bool Utf8ToWide(std::string_view s, std::wstring& out);
std::string WideToUtf8(std::wstring_view s);
#endif

}  // namespace base
