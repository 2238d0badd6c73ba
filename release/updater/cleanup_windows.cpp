// Link test of the cleanup on Windows: symbolic links and junctions are both
// reparse points, which the cleanup must never descend into or count.
#include <windows.h>

#include <string>

#include "release/updater/cleanup.h"
#include "release/updater/platform.h"

namespace updater {

bool isLinkEntry(std::string_view path) {
  const std::wstring wide = fsPath(path).wstring();
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace updater
