// Link test of the cleanup on Linux: lstat sees symbolic links.
#include <sys/stat.h>

#include <string>

#include "release/updater/cleanup.h"

namespace updater {

bool isLinkEntry(std::string_view path) {
  struct stat sb {};
  if (::lstat(std::string(path).c_str(), &sb) != 0) return false;
  return S_ISLNK(sb.st_mode);
}

}  // namespace updater
