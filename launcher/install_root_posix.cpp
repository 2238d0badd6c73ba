/*
 * Makes paths absolute and finds the running executable. Both system queries fill a buffer that
 * starts at 4096 bytes and doubles until the answer fits. The clean-up works on the text alone, so
 * it follows no symbolic links and the path need not exist.
 */
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "launcher/install_root.h"

namespace launcher {
namespace {

// Lexical clean-up of a "/"-separated path: no ".", no "..", no empty or
// trailing components; ".." above the root stays at the root.
std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A relative path keeps the ".." it cannot resolve: "a/../../b" becomes "../b", while
      // "/../b" becomes "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace

base::Result<std::string> absolutePath(std::string_view path) {
  if (path.starts_with('/')) return cleanPath(path);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return base::Fail(base::FromErrno(errno, "getwd"));
    buf.resize(buf.size() * 2);
  }
  return cleanPath(std::string(buf.data()) + "/" + std::string(path));
}

base::Result<std::string> executablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Fail(base::FromErrno(errno, "readlink /proc/self/exe"));
    // readlink cuts a long target short without an error and adds no terminator, so a result that
    // fills the buffer may be incomplete and is read again.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace launcher
