// Directory links for tests that plant one where the engine must not follow
// it: a symbolic link on POSIX, a junction on Windows (which Wine 8 cannot
// make: FSCTL_SET_REPARSE_POINT fails there with ERROR_NOT_SUPPORTED).
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Makes `link` a link to the directory `target`. Fails with the reason
// (empty on success) when this system cannot make one.
std::string MakeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace testsupport
