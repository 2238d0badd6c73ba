// Directory links for tests that plant one where the engine must not follow
// it: a symbolic link on POSIX, a junction on Windows. Wine 8 cannot make a
// junction (FSCTL_SET_REPARSE_POINT fails there with ERROR_NOT_SUPPORTED), so
// under Wine it is a POSIX symbolic link, which Wine shows to Windows programs
// as a reparse point when they look at the entry by its name.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Makes `link` a link to the directory `target`. Fails with the reason
// (empty on success) when this system cannot make one.
std::string MakeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target);

// Removes the directory link `link` itself, never what it names; the reason
// when it cannot (empty on success).
std::string RemoveDirectoryLink(const std::filesystem::path& link);

// Removes the links in `dir` whose targets are gone, where the system hides
// them from Windows programs (Wine); elsewhere does nothing.
void RemoveDanglingLinks(const std::filesystem::path& dir);

}  // namespace testsupport
