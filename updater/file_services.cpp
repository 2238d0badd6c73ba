/*
 * Binds the FileServices interface to the free functions of platform.h and hands out one adapter,
 * built on first use.
 */
#include "updater/file_services.h"

#include "updater/platform.h"

namespace updater {

namespace {

class platformFileServices final : public FileServices {
 public:
  // The updater:: qualifier matters: a bare SyncDir here would name this member and recurse.
  void SyncDir(std::string_view dir) override { updater::SyncDir(dir); }
  base::Result<std::uint64_t> FreeSpace(std::string_view dir) override { return freeSpace(dir); }
  std::set<std::string> RunningVersions(std::string_view versionsDir) override { return runningVersions(versionsDir); }
};

}  // namespace

std::shared_ptr<FileServices> PlatformFileServices() {
  static const std::shared_ptr<FileServices> services = std::make_shared<platformFileServices>();
  return services;
}

}  // namespace updater
