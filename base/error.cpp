/*
 * Builds error values, maps system error codes to them and prepares foreign text for use in
 * messages. An error is a shared, immutable node linked to the node of its cause; wrapping puts a
 * new node in front, and kind lookups walk the links towards the root. System codes become a kind
 * for program logic and a text for people, with an optional "what" prefix. The quoting and capping
 * functions work on plain strings, share one rule for cutting at UTF-8 boundaries, and do not
 * touch the chain.
 */
#include "base/error.h"
#include "base/error_text.h"
#include "base/out_of_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "base/unique_windows.h"
#endif

#include "base/text.h"

namespace base {

Error::Error(std::string message, Kind kind)
    : node_(std::make_shared<const Node>(Node{std::move(message), kind, false, nullptr, nullptr})) {}

// The new node shares the cause's node instead of copying it. Without a cause the link is null,
// which ends the walk in Is() and As().
Error Error::WithDetail(std::string message, Kind kind, std::shared_ptr<const ErrorDetail> detail,
                        std::optional<Error> cause) {
  return Error(std::make_shared<const Node>(
      Node{std::move(message), kind, false, cause ? cause->node_ : nullptr, std::move(detail)}));
}

// Nodes are shared and const, so the mark goes on a copy and other holders of this error stay
// unmarked. Wrapping creates a node with timeout false, so the mark is not visible through a
// wrapper's timeout().
Error Error::asTimeout() const {
  Node n = *node_;
  n.timeout = true;
  return Error(std::make_shared<const Node>(std::move(n)));
}

Error OutOfMemory() { return Error("out of memory: an allocation failed"); }

// The outer kind is Generic; the cause's kind is found through Is(), not through kind() on the
// result.
Error Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += ": ";
  text += cause.text();
  return Error::WithDetail(std::move(text), Kind::Generic, nullptr, cause);
}

Error WrapAs(std::string text, const Error& cause, Kind kind) {
  return Error::WithDetail(std::move(text), kind, nullptr, cause);
}

bool Is(const Error& err, Kind kind) {
  for (std::optional<Error> e = err; e; e = e->cause()) {
    if (e->kind() == kind) return true;
  }
  return false;
}

namespace {
Kind kindOfErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Kind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return Kind::PermissionDenied;
    case EEXIST:
      return Kind::AlreadyExists;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return Kind::NoSpace;
    case EAGAIN:
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    // Where both names have the same value, a second case label would not compile.
    case EWOULDBLOCK:
#endif
    case EBUSY:
      return Kind::Busy;
    default:
      return Kind::Generic;
  }
}

// Disk-full texts differ between platforms; the window looks for kNotEnoughSpace.
std::string diskFull(std::string_view systemText) {
  return std::string(kNotEnoughSpace) + " on the disk (" + std::string(systemText) + ")";
}

std::string joinWhat(std::string_view what, std::string_view message) {
  if (what.empty()) return std::string(message);
  std::string s(what);
  s += ": ";
  s += message;
  return s;
}
}  // namespace

Error FromErrno(int err, std::string_view what) {
  // Copied at once, because a later strerror call may overwrite the text it returned.
  std::string message = std::strerror(err);
  if (err == ENOSPC) message = diskFull(message);
  return Error(joinWhat(what, message), kindOfErrno(err));
}

#ifdef _WIN32
namespace {
Kind kindOfWin32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return Kind::NotFound;
    case ERROR_ACCESS_DENIED:
    // A sharing violation counts as PermissionDenied, while the lock errors below count as Busy;
    // callers that retry on Busy do not see it.
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return Kind::PermissionDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Kind::AlreadyExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Kind::NoSpace;
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
    case ERROR_BUSY:
      return Kind::Busy;
    default:
      return Kind::Generic;
  }
}
}  // namespace

std::string Win32Message(unsigned long code, void* module) {
  // No insert arguments are passed, so placeholders such as %1 must stay as text. The system
  // allocates the buffer, which is why its address is passed in place of a buffer.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Owned before the conversion, so that an exception there does not leak the buffer.
  UniqueLocal owned(buffer);
  std::string message;
  if (n != 0 && buffer != nullptr) message = WideToUtf8(std::wstring_view(buffer, n));
  // Strips the whole trailing run, so "Access is denied.\r\n" becomes "Access is denied" and can
  // sit inside a longer message.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

Error FromWin32(unsigned long code, std::string_view what) {
  std::string message = Win32Message(code);
  if (message.empty()) message = "Windows error " + std::to_string(code);
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
    message = diskFull(message);
  }
  return Error(joinWhat(what, message), kindOfWin32(code));
}
#endif

namespace {

// Characters a quoted text shows as escapes although they are valid: controls,
// format characters (zero-width spaces and joiners, direction marks and
// overrides, the byte-order mark, tags), separators other than the ASCII
// space, private-use code points and noncharacters. Printed as they are, they
// would make a text look like another one (U+200B before "check").
bool invisible(char32_t cp) {
  struct range {
    char32_t first, last;
  };
  // Must stay in ascending order without overlaps: the loop stops at the first range that starts
  // above cp. U+4E2D passes 0x3000 and stops at 0xD800, hence visible.
  static constexpr range ranges[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
  };
  if ((cp & 0xFFFE) == 0xFFFE) return true;  // U+xFFFE and U+xFFFF of every plane
  for (const range& r : ranges) {
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Validate one UTF-8 sequence; invalid bytes are shown as \x escapes.
    const size_t len = Utf8SequenceLength(s, i);
    // Only the one bad byte is consumed, so decoding resumes at the next byte and a valid
    // character after it survives.
    if (len == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
      continue;
    }
    // ASCII was handled above, so len is at least 2 and the mask keeps the lead byte's payload
    // bits. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives U+00E9.
    char32_t cp = c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (invisible(cp)) {
      char buf[16];
      if (cp <= 0xFFFF) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      }
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

namespace {

// The length of the longest prefix of s of at most `limit` bytes that does
// not end inside a UTF-8 sequence.
std::size_t boundaryBefore(std::string_view s, std::size_t limit) {
  // Also guarantees that s[cut] below is within the text.
  if (limit >= s.size()) return s.size();
  // With "abc\xc3\xa9" and limit 4, s[4] is a continuation byte, so the cut moves back to 3 and
  // drops the whole character.
  std::size_t cut = limit;
  // A continuation byte at the cut belongs to the sequence before it; a
  // sequence is at most four bytes long.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80; ++back) --cut;
  if ((static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) cut = limit;  // not UTF-8 there: any byte will do
  return cut;
}

}  // namespace

// The limit counts bytes of s, not of the result: quotes, escapes and the length note come on top.
// Cutting before quoting keeps an escape from being split.
std::string QuoteExcerpt(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return Quote(s);
  std::string out = Quote(s.substr(0, boundaryBefore(s, limit)));
  out += "... (";
  out += std::to_string(s.size());
  out += " bytes)";
  return out;
}

// Here the marker counts towards the limit: 45 bytes with limit 40 leave 14 for the text beside
// the 26-byte marker. A limit below the marker's size yields the marker alone, which is then
// longer than the limit.
std::string CapErrorText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  const std::string marker = "... (cut: " + std::to_string(text.size()) + " bytes in all)";
  // The comparison keeps the unsigned subtraction from wrapping round to a huge length.
  std::string out(text.substr(0, boundaryBefore(text, limit > marker.size() ? limit - marker.size() : 0)));
  out += marker;
  return out;
}

}  // namespace base
