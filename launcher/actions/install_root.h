// Where the installation is and which channel it follows.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher {

// The platform's query for the path of the running executable.
using executableLocator = std::function<base::Result<std::string>()>;
base::Result<std::string> executablePath();

// `path` made absolute against the current directory and cleaned of ".",
// ".." and repeated or trailing separators.
base::Result<std::string> absolutePath(std::string_view path);

// The installation root: `root` in absolute, cleaned form when given,
// otherwise the directory that holds the running executable.
base::Result<std::string> resolveInstallRoot(std::string_view root, const executableLocator& locate);

// "beta" when the installed state under `root` is readable, valid and on the
// beta channel; "stable" in every other case.
std::string readChannel(const std::string& root);

}  // namespace launcher
