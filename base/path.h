// Lexical handling of "/"-separated paths.
#pragma once

#include <string>
#include <string_view>

namespace base {

// The shortest equivalent path by lexical processing alone: no "." components,
// ".." resolved against the preceding component, no repeated or trailing "/";
// ".." above a leading "/" stays at the root; an empty result is ".".
std::string CleanPath(std::string_view path);

}  // namespace base
