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

// The update lock's file: closing it unlocks its first byte first, since
// Windows releases a lock still held at close only "after a time", and the
// next operation could find the installation still locked.
struct lockedFileTraits {
  using type = void*;  // HANDLE
  static type invalid() noexcept { return nativeFileTraits::invalid(); }
  static void close(type h) noexcept;  // UnlockFileEx, then CloseHandle
};
using lockedFile = base::Unique<lockedFileTraits>;

}  // namespace updater
#else
#include "base/unique_posix.h"

namespace updater {

using nativeFile = base::UniqueFd;
// Closing the descriptor releases its open-file-description lock at once.
using lockedFile = base::UniqueFd;

}  // namespace updater
#endif
