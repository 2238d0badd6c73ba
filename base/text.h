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

// True when a and b are equal once ASCII letters are lower-cased (HTTP header
// names, JSON keys).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// True when a and b are equal once every character is upper-cased with its
// simple Unicode mapping, independent of the locale: how Windows compares
// file names (CompareStringOrdinal ignoring case, which the Windows build
// calls). Text that is not valid UTF-8 must match byte for byte.
bool EqualFoldUpper(std::string_view a, std::string_view b);

// The length of the well-formed UTF-8 sequence that starts at s[i] (1 for an
// ASCII byte); 0 when the bytes there are not one: a stray continuation byte,
// a truncated or overlong sequence, a surrogate or a code point above
// U+10FFFF. i must be less than s.size().
size_t Utf8SequenceLength(std::string_view s, size_t i);

#ifdef _WIN32
// UTF-8 <-> UTF-16 for the Windows API. A text holding NUL cannot become a
// zero-terminated Windows string and fails.
bool Utf8ToWide(std::string_view s, std::wstring& out);
std::string WideToUtf8(std::wstring_view s);
#endif

}  // namespace base
