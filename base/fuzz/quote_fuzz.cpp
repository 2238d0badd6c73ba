// libFuzzer target: base::Quote of any bytes. The quoted text must start and
// end with a double quote, hold only printable, valid UTF-8 between them, and
// read back (Go's unquoting rules) to exactly the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace {

// Aborts instead of using assert, so a failed check still stops the fuzzer when NDEBUG is defined.
void require(bool ok) {
  if (!ok) std::abort();
}

// Takes lower-case digits only, so an escape written \xFF fails the round trip. The caller passes
// at most 8 digits, which just fill 32 bits.
std::optional<unsigned> hexValue(std::string_view digits) {
  unsigned v = 0;
  for (char c : digits) {
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= unsigned(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= unsigned(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// The lead byte carries the top bits and each later byte six more: U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F)), out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Reads a quoted text back; nothing when it breaks the escaping rules.
std::optional<std::string> unquote(std::string_view q) {
  // The size test also refuses a lone quote, which is both front and back.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size();) {
    const auto c = static_cast<unsigned char>(q[i]);
    if (c == '"' || c < 0x20 || c == 0x7F) return std::nullopt;  // must have been escaped
    if (c != '\\') {
      // Bytes from 0x80 up pass through unchecked here; validUtf8 judges them.
      out += char(c);
      ++i;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    const char e = q[i + 1];
    // Past the backslash and its letter. Inside the switch, continue moves on to the next
    // character, while break leads to the hex escapes below.
    i += 2;
    switch (e) {
      case '"':
        out += '"';
        continue;
      case '\\':
        out += '\\';
        continue;
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      default:
        break;
    }
    const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + digits > q.size()) return std::nullopt;
    const auto v = hexValue(q.substr(i, digits));
    if (!v) return std::nullopt;
    i += digits;
    if (e == 'x') {
      out += char(*v);
    } else {
      if (*v > 0x10FFFF) return std::nullopt;
      appendUtf8(out, char32_t(*v));
    }
  }
  return out;
}

// True when s is valid UTF-8 without surrogates or over-long forms.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // A stray continuation byte (80 to BF) or a lead byte from F8 up gets 0.
    size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps the payload bits of the lead byte: for a length of 3, 0x7F >> 3 is 0x0F.
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    // The least code point for each length, indexed by length: C0 80 decodes to 0, below 0x80, and
    // is refused as over-long.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string q = base::Quote(in);
  require(validUtf8(q));
  const std::optional<std::string> back = unquote(q);
  // Compared as bytes, so input that is not UTF-8 must survive too.
  require(back.has_value() && *back == in);
  return 0;
}
