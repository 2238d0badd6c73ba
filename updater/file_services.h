// The file services whose answers an install and a cleanup act on: flushing a
// directory's entries, the free space of a volume, and the version directories
// programs are running from. The engine reaches them through the Config, as it
// reaches its HTTP client, so that a caller (a test) can hand it figures and
// recorders of its own; without one it uses the platform's (platform.h).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace updater {

class FileServices {
 public:
  virtual ~FileServices() = default;
  // Makes the entries of dir durable (SyncDir).
  virtual void SyncDir(std::string_view dir) = 0;
  // Bytes free to an unprivileged writer on the volume that holds dir.
  virtual base::Result<std::uint64_t> FreeSpace(std::string_view dir) = 0;
  // Lower-cased names of the version directories under versionsDir from which
  // some process is running (runningVersions).
  virtual std::set<std::string> RunningVersions(std::string_view versionsDir) = 0;
};

// The platform's services: SyncDir, freeSpace and runningVersions of
// platform.h. They hold no state; one object serves every caller.
std::shared_ptr<FileServices> PlatformFileServices();

}  // namespace updater
