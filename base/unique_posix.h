// Owners of POSIX resources (see unique.h).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "base/unique.h"

namespace base {

struct fdTraits {
  using type = int;
  static constexpr int invalid() noexcept { return -1; }
  static void close(int fd) noexcept { ::close(fd); }
};
// A file descriptor.
using UniqueFd = Unique<fdTraits>;

struct dirTraits {
  using type = DIR*;
  static constexpr DIR* invalid() noexcept { return nullptr; }
  static void close(DIR* d) noexcept { ::closedir(d); }
};
// An open directory stream (opendir, fdopendir).
using UniqueDir = Unique<dirTraits>;

}  // namespace base
