// Helpers shared by the launcher's tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/progress.h"

namespace launcher::testutil {

// Sets an environment variable of this process (the Windows C library has no setenv).
inline void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

inline std::string utf8(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A current.json for a release on `channel`.
inline std::string stateJSON(std::string_view version, std::string_view channel, long long sequence = 1) {
  return R"({"version":")" + std::string(version) + R"(","channel":")" + std::string(channel) +
         R"(","executable":"x","directory":"release-1","sequence":)" + std::to_string(sequence) + "}";
}

// A progress snapshot with the figures the command line prints.
inline updater::Progress snapshot(std::string phase, std::string path, std::int64_t downloaded, std::int64_t total) {
  updater::Progress p;
  p.Phase = std::move(phase);
  p.Path = std::move(path);
  p.DownloadedBytes = downloaded;
  p.NetworkBytes = downloaded;
  p.TotalBytes = total;
  return p;
}

}  // namespace launcher::testutil
