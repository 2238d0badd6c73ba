// Texts for disk quantities and for the outcome of a cleanup pass, shared by
// the command line's messages and the window.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace launcher {

// A disk amount in units of 1024 bytes: "512 B", "1.5 KB", "1.0 MB", "2.3 GB".
std::string diskSize(std::int64_t n);

// What a cleanup pass achieved, as sentences: the space it freed and whether
// files in use were left for later. Empty when there is nothing to say, except
// for the "cleanup" action itself, which says "Nothing to clean up.".
std::string cleanupNote(std::string_view action, std::int64_t freed, std::span<const std::string> deferred);

}  // namespace launcher
