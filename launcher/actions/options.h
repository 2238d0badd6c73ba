// The launcher's command line: the options record and its flag parser.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The parsed command line. Copied into every background operation.
struct options {
  std::string action;        // "action": one of the eight actions; empty opens the window
  std::string root;          // "install-dir": installation root; empty means the launcher's own directory
  std::string channel;       // "channel": "stable" or "beta"; empty means the installed selection
  std::string server;        // "server": loopback test server only
  std::string key;           // "public-key": loopback test public key only
  bool json = false;         // "json": machine-readable result
  bool loopback = false;     // "allow-loopback-test"
  bool startUpdate = false;  // "resume-update": the window updates, then launches
  // "server" given again: further loopback test servers, asked in order after `server`.
  std::vector<std::string> mirrors = {};
  // "limit-rate": bytes per second all downloads together may take; 0 for no limit.
  std::int64_t rateLimit = 0;
};

// A download speed limit as written on the command line: a whole or decimal
// number of bytes per second, optionally followed by K (thousand) or M
// (million), e.g. "500K", "2.5M", "1048576"; "0" means no limit. Nothing for
// any other text, or a limit above 1e12 bytes per second.
std::optional<std::int64_t> parseRateLimit(std::string_view text);

// Reads the arguments that follow the program name into `o`, the way a
// standard flag parser does: "-name" or "--name", text values after "=" or as
// the next argument, booleans alone or with "=true"/"=false"; parsing stops at
// the first argument that is not a flag and after "--".
//
// Returns nothing when the program should go on. Otherwise the process should
// end with the returned status: 2 after a complaint (an undeclared flag, a
// missing value, a malformed boolean), 0 after a help request; in both cases
// the complaint and the usage listing have been written to `err`.
std::optional<int> parseFlags(std::span<const std::string> args, options& o, std::ostream& err);

// The usage listing: every flag with its help text and any non-empty default.
void printUsage(std::ostream& err);

}  // namespace launcher
