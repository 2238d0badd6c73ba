// Directory links for tests that plant one where the engine must not follow
// it: a symbolic link on POSIX; on Windows a junction, or, under Wine, which
// cannot make junctions, a POSIX symbolic link that Wine shows as a reparse
// point.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Makes `link` a link to the directory `target`. Fails with the reason
// (empty on success) when this system cannot make one.
std::string MakeDirectoryLink(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace testsupport
