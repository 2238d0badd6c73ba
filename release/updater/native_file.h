// The owner of an open file as the platform file services hold it: a file
// descriptor on POSIX, a kernel32 file HANDLE on Windows. Declared without
// <windows.h>, so that platform.h does not bring the Windows headers (and
// their macros) into every file of the engine; the Windows close is defined
// in platform_windows.cpp.
#pragma once

#include "base/unique.h"

#ifdef _WIN32
#include <cstdint>

namespace updater {

struct nativeFileTraits {
  using type = void*;  // HANDLE
  // INVALID_HANDLE_VALUE, what CreateFileW returns on failure.
  static type invalid() noexcept { return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1)); }
  static void close(type h) noexcept;  // CloseHandle
};
using nativeFile = base::Unique<nativeFileTraits>;

}  // namespace updater
#else
#include "base/unique_posix.h"

namespace updater {

using nativeFile = base::UniqueFd;

}  // namespace updater
#endif
