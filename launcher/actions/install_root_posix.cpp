/*
 * Answers the two platform queries on Linux, the working directory through getcwd and the
 * executable through /proc/self/exe.
 */
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/path.h"
#include "launcher/actions/install_root.h"

namespace launcher {
base::Result<std::string> absolutePath(std::string_view path) {
  if (path.starts_with('/')) return base::CleanPath(path);
  std::vector<char> buf(4096);
  // ERANGE means only that the buffer is too small, so it is doubled; other errors end the search.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return base::Fail(base::FromErrno(errno, "getwd"));
    buf.resize(buf.size() * 2);
  }
  return base::CleanPath(std::string(buf.data()) + "/" + std::string(path));
}

base::Result<std::string> executablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return base::Fail(base::FromErrno(errno, "readlink /proc/self/exe"));
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // counts as possibly cut.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace launcher
