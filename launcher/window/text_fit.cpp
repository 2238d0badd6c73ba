#include "launcher/window/text_fit.h"

#include <algorithm>
#include <functional>

namespace launcher {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The start of `text` of `bytes` bytes (kept whole), trailing blanks dropped,
// followed by the ellipsis.
std::string cutAt(std::string_view text, std::size_t bytes) {
  std::string_view head = utf8Prefix(text, bytes);
  while (!head.empty() && blank(head.back())) head.remove_suffix(1);
  std::string out(head);
  out += kEllipsis;
  return out;
}

// The longest cut for which `fits` holds, by bisection over the byte length;
// only a cut that was measured to fit is returned. The ellipsis alone when no
// start fits; "" when not even the ellipsis does.
std::string longestCut(std::string_view text, const std::function<bool(const std::string&)>& fits) {
  std::size_t lo = 0, hi = text.size();  // cutAt(lo) is known to fit; cutAt(hi) is the whole text, which does not
  const std::string alone(kEllipsis);
  if (!fits(alone)) return {};
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (fits(cutAt(text, mid))) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return cutAt(text, lo);
}

}  // namespace

std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
  if (bytes >= text.size()) return text;
  // Back off continuation bytes (10xxxxxx) so the cut is before a lead byte.
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

std::string fitLine(const textMetrics& m, fontRole role, std::string_view text, int width) {
  if (width <= 0) return {};
  if (m.measure(role, text) <= width) return std::string(text);
  return longestCut(text, [&](const std::string& t) { return m.measure(role, t) <= width; });
}

std::string fitBox(const textMetrics& m, fontRole role, std::string_view text, int width, int lines) {
  if (width <= 0 || lines <= 0) return {};
  if (text.empty()) return {};
  // Asked for one line more than allowed: the height tells whether it spills.
  const int room = m.line(role) * lines;
  auto fits = [&](std::string_view t) { return m.wrapHeight(role, t, width, lines + 1) <= room; };
  if (fits(text)) return std::string(text);
  return longestCut(text, [&](const std::string& t) { return fits(t); });
}

int linesIn(const textMetrics& m, fontRole role, int height) {
  const int line = m.line(role);
  if (line <= 0 || height <= 0) return 0;
  return height / line;
}

}  // namespace launcher
