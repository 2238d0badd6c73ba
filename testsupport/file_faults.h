// File services for tests that wrap the platform's own: each call goes to the
// platform unless the test has put a recorder or a figure of its own in the
// matching member. Give it to the engine through Config::Files. Members are
// set while no operation of the engine runs with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "updater/file_services.h"

namespace testsupport {

class FileFaults final : public updater::FileServices {
 public:
  // A replacement of each service; empty: the platform's answer.
  std::function<void(std::string_view dir)> syncDir;
  std::function<base::Result<std::uint64_t>(std::string_view dir)> freeSpace;
  std::function<std::set<std::string>(std::string_view versionsDir)> runningVersions;

  // The platform's services, which the replacements may call on.
  const std::shared_ptr<updater::FileServices> real = updater::PlatformFileServices();

  void SyncDir(std::string_view dir) override { syncDir ? syncDir(dir) : real->SyncDir(dir); }
  base::Result<std::uint64_t> FreeSpace(std::string_view dir) override {
    return freeSpace ? freeSpace(dir) : real->FreeSpace(dir);
  }
  std::set<std::string> RunningVersions(std::string_view versionsDir) override {
    return runningVersions ? runningVersions(versionsDir) : real->RunningVersions(versionsDir);
  }
};

// A free-space answer of exactly n bytes.
inline std::function<base::Result<std::uint64_t>(std::string_view)> FreeBytes(std::uint64_t n) {
  return [n](std::string_view) -> base::Result<std::uint64_t> { return n; };
}

// A running-versions answer that is always `names`.
inline std::function<std::set<std::string>(std::string_view)> RunningFrom(std::set<std::string> names) {
  return [names = std::move(names)](std::string_view) { return names; };
}

}  // namespace testsupport
