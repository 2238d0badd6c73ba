// Texts for byte counts and rates: transfer amounts and speeds in decimal
// units (1 KB = 1000 bytes), disk amounts in units of 1024 with the same unit
// names, and the outcome of a cleanup pass. Shared by the command line's
// messages and the window.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "launcher/actions/action.h"

namespace launcher {

// A transfer amount: "0 MB" for nothing, "999 B", "1.5 KB", "12.3 MB", "1.25 GB".
std::string transferSize(std::int64_t n);

// A transfer speed in bytes per second: "0 KB/s" for none (or a rate that is
// not a finite number), "<0.1 KB/s", "512.0 KB/s", "3.4 MB/s".
std::string transferRate(double bytesPerSecond);

// A disk amount in units of 1024 bytes: "512 B", "1.5 KB", "1.0 MB", "2.3 GB".
std::string diskSize(std::int64_t n);

// What a cleanup pass achieved, as sentences: the space it freed and whether
// files in use were left for later. Empty when there is nothing to say, except
// for the cleanup action itself, which says "Nothing to clean up.".
std::string cleanupNote(action a, std::int64_t freed, std::span<const std::string> deferred);

}  // namespace launcher
