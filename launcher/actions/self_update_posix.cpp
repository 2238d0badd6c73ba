/*
 * Replaces the running process with the program at a path, building the argument array that execv
 * needs.
 */
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "launcher/actions/self_update.h"

namespace launcher {

base::Result<int> restartLauncher(const std::string& path, std::span<const std::string> args) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(path);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  // These pointers refer into the strings of owned, which must not change from here on.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  return base::Fail(base::FromErrno(errno, "start " + path));
}

}  // namespace launcher
