/*
 * Validates UTF-8, compares and lowercases it, and on Windows converts it to and from UTF-16.
 * Utf8SequenceLength decides what is valid for decodeUtf8, through which ToLowerUnicode and the
 * non-Windows EqualFoldUpper read code points. Case mappings beyond ASCII come from the system:
 * its invariant or ordinal rules on Windows, the C.UTF-8 locale elsewhere.
 */
#include "base/text.h"

#include <cstdint>
#include <cwctype>

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>
#endif

namespace base {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 if invalid.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  const size_t len = Utf8SequenceLength(s, i);
  if (len == 0) return 0;
  auto c = static_cast<unsigned char>(s[i]);
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
  // E2 82 AC that is 2, then 0x82, then 0x20AC.
  cp = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return len;
}

// Appends the shortest form and does not check for surrogates or values above U+10FFFF. U+00E9
// becomes C3 A9.
void encodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t lowerOne(char32_t cp) {
#ifdef _WIN32
  // The invariant locale's mapping: the same on every Windows installation.
  wchar_t in[2], out[2];
  int n = 0;
  if (cp < 0x10000) {
    in[n++] = static_cast<wchar_t>(cp);
  } else {
    // wchar_t has 16 bits here, so higher code points need a surrogate pair: U+10400 becomes D801
    // DC00.
    in[n++] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    in[n++] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  int m = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, n, out, 2, nullptr, nullptr, 0);
  if (m == 1) return out[0];
  if (m == 2 && out[0] >= 0xD800 && out[0] < 0xDC00) return 0x10000 + ((out[0] - 0xD800) << 10) + (out[1] - 0xDC00);
  return cp;
#else
  // C.UTF-8 carries the Unicode case tables and does not depend on the
  // user's locale settings.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without the locale only non-ASCII letters stay as they are, since ToLowerUnicode lowers ASCII
  // itself.
  if (utf8 == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
#endif
}

#ifndef _WIN32
char32_t upperOne(char32_t cp) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // EqualFoldUpper sends ASCII through here too, so the fallback must still map a to z.
  if (utf8 == static_cast<locale_t>(nullptr)) return cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8));
}
#endif

}  // namespace

// Needs i < s.size(). Returns 0 for anything invalid, including a sequence cut off by the end of
// s.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, F5 and above exceed U+10FFFF, and 80 to BF are
  // continuation bytes.
  size_t len = (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xC2 && c <= 0xDF) ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  // The second byte's range rules out overlong forms, surrogates and code
  // points above U+10FFFF.
  auto c1 = static_cast<unsigned char>(s[i + 1]);
  // ED A0 80, for instance, would decode to the surrogate U+D800.
  if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;
  if (len == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return 0;
  return len;
}

// Bytes outside A to Z must match exactly, so accented letters that differ in case are unequal.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool EqualFoldUpper(std::string_view a, std::string_view b) {
  // Also lets identical strings match when they are not valid UTF-8, which the decoding below
  // would refuse.
  if (a == b) return true;
#ifdef _WIN32
  std::wstring wa, wb;
  if (!Utf8ToWide(a, wa) || !Utf8ToWide(b, wb)) return false;
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
#else
  // Two indexes, because the cases of one letter can differ in length: U+023A takes two bytes, its
  // lowercase U+2C65 three.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = 0, cb = 0;
    size_t la = decodeUtf8(a, i, ca), lb = decodeUtf8(b, j, cb);
    if (la == 0 || lb == 0) return false;  // invalid UTF-8: only equal bytes match, and they differ
    if (ca != cb && upperOne(ca) != upperOne(cb)) return false;
    i += la;
    j += lb;
  }
  // A string that is only a prefix of the other leaves one index short of its end.
  return i == a.size() && j == b.size();
#endif
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = decodeUtf8(s, i, cp);
    // An invalid byte is copied unchanged and skipped alone, so a valid sequence right after it is
    // still found.
    if (len == 0) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    encodeUtf8(lowerOne(cp), out);
    i += len;
  }
  return out;
}

#ifdef _WIN32
bool Utf8ToWide(std::string_view s, std::wstring& out) {
  out.clear();
  // A null would end the path early in system calls that take terminated strings. On every failure
  // out is left empty.
  if (s.find('\0') != std::string_view::npos) return false;
  // MultiByteToWideChar reports a zero length as an error.
  if (s.empty()) return true;
  // The first call only measures and, through the flag, rejects invalid UTF-8; the second fills
  // the buffer.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), n);
  return true;
}

// Unlike Utf8ToWide this does not report bad input: unpaired surrogates become U+FFFD, and a
// failed call gives an empty string.
std::string WideToUtf8(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}
#endif

}  // namespace base
