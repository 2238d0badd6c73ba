/*
 * Turns command line arguments into options and prints the usage text. One table, kFlags, drives
 * both: parseFlags looks each name up in it and stores the value through the member pointer found
 * there, and printUsage lists the same rows. The rate limit has a parser of its own because its
 * value is neither plain text nor a boolean. Complaints are followed by the usage listing and end
 * with exit code 2.
 */
#include "launcher/actions/options.h"

#include <string_view>

#include "base/error.h"

namespace launcher {
namespace {

constexpr std::string_view kProgram = "CorvanthielLauncher";

// At most one of the two member pointers is set; a row with neither needs its own branch in
// parseFlags.
struct flagSpec {
  std::string_view name;
  std::string options::*text;  // set for text flags
  bool options::*boolean;      // set for boolean flags
  std::string_view help;
};

// Flags whose value is read into something other than a text or a boolean.
constexpr std::string_view kLimitRate = "limit-rate";

// In the order of declaration, which is also the order of the usage listing.
constexpr flagSpec kFlags[] = {
    {"action", &options::action, nullptr,
     "install, update, repair, rollback, cleanup, check, launch or self-update (blank opens launcher)"},
    {"install-dir", &options::root, nullptr, "installation directory (default: directory containing this launcher)"},
    {"channel", &options::channel, nullptr, "stable or beta; defaults to saved selection"},
    {"resume-update", nullptr, &options::startUpdate, "open launcher, update and launch"},
    {"json", nullptr, &options::json, "machine-readable result"},
    {"allow-loopback-test", nullptr, &options::loopback,
     "enable explicitly supplied loopback fixture server and public key"},
    {"server", &options::server, nullptr, "loopback test server only"},
    {"public-key", &options::key, nullptr, "loopback test public key only"},
    {kLimitRate, nullptr, nullptr,
     "download speed limit in bytes per second, with K or M for thousands or millions (e.g. 500K, 2M); 0 for none"},
};

const flagSpec* lookup(std::string_view name) {
  for (const auto& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The spellings a standard boolean parser accepts.
std::optional<bool> parseBool(std::string_view s) {
  // Only these spellings count, so "yes" or "tRue" gives no value and is reported as an error.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

int complain(std::ostream& err, std::string_view complaint) {
  err << complaint << '\n';
  printUsage(err);
  return 2;
}

}  // namespace

void printUsage(std::ostream& err) {
  // A default-constructed options supplies the defaults shown, so the listing follows the initial
  // values of its members.
  const options defaults;
  err << "Usage of " << kProgram << ":\n";
  for (const auto& f : kFlags) {
    err << "  -" << f.name;
    if (f.text) err << " string";
    if (f.name == kLimitRate) err << " rate";
    err << "\n        " << f.help;
    if (f.text && !(defaults.*f.text).empty()) err << " (default " << base::Quote(defaults.*f.text) << ")";
    if (f.boolean && defaults.*f.boolean) err << " (default true)";
    err << '\n';
  }
}

// Returns an exit code when the program should end, 0 after help and 2 after a complaint, and
// nothing when it should go on. Options stored before a complaint stay set.
std::optional<int> parseFlags(std::span<const std::string> args, options& o, std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') return std::nullopt;  // first non-flag: stop
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) return std::nullopt;  // "--" ends the flags
    }
    std::string_view name = s.substr(dashes);
    // Refuses a third dash and an empty name, as in "---json" or "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return complain(err, "bad flag syntax: " + std::string(s));
    }
    std::string_view value;
    bool hasValue = false;
    // Splits at the first "=" only, so a value may contain more of them; "-channel=" counts as
    // having a value, an empty one.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const flagSpec* f = lookup(name);
    if (!f) {
      if (name == "help" || name == "h") {
        printUsage(err);
        return 0;
      }
      return complain(err, "flag provided but not defined: -" + std::string(name));
    }
    if (f->boolean) {
      // A boolean does not take the next argument as its value: "-json false" sets json to true,
      // and parsing then stops at "false".
      if (!hasValue) {
        o.*f->boolean = true;
        continue;
      }
      auto b = parseBool(value);
      if (!b) {
        return complain(err,
                        "invalid boolean value " + base::Quote(value) + " for -" + std::string(name) + ": parse error");
      }
      o.*f->boolean = *b;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return complain(err, "flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like, so "-channel -json" sets the channel to
      // "-json".
      value = args[++i];
    }
    // This row has no member pointer, so it must be handled before the assignment at the end of
    // the loop.
    if (f->name == kLimitRate) {
      auto rate = parseRateLimit(value);
      if (!rate) {
        return complain(err, "invalid value " + base::Quote(value) + " for flag -" + std::string(name) +
                                 ": not a number of bytes per second with an optional K or M");
      }
      o.rateLimit = *rate;
      continue;
    }
    // Each further server is a mirror, asked after the ones before it.
    if (f->text == &options::server && !o.server.empty()) {
      o.mirrors.emplace_back(value);
      continue;
    }
    o.*f->text = std::string(value);
  }
  return std::nullopt;
}

// Reads the limit as a decimal number times an optional suffix: "1.5M" gives 1.5 times 1e6, or
// 1500000. Anything malformed or too large gives no value.
std::optional<std::int64_t> parseRateLimit(std::string_view text) {
  double scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        scale = 1e3;
        text.remove_suffix(1);
        break;
      case 'M':
      case 'm':
        scale = 1e6;
        text.remove_suffix(1);
        break;
      default:
        break;
    }
  }
  // Digits, then at most one point with digits after it; no sign, no exponent.
  std::size_t digits = 0, point = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && point == std::string_view::npos) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  // Refuses ".5" and "5.". Without a point, point + 1 wraps to 0, which equals the size only for
  // empty text, already refused for having no digits. Up to 15 digits a double holds whole numbers
  // exactly.
  if (digits == 0 || digits > 15 || point == 0 || point + 1 == text.size()) return std::nullopt;
  // A fraction of 1 marks the part before the point; afterwards it is the weight of the next
  // digit, 0.1, then 0.01 and so on.
  double value = 0, fraction = 1;
  for (char c : text) {
    if (c == '.') {
      fraction = 0.1;
      continue;
    }
    if (fraction < 1) {
      value += (c - '0') * fraction;
      fraction /= 10;
    } else {
      value = value * 10 + (c - '0');
    }
  }
  const double bytes = value * scale;
  // Keeps the conversion below within the range of the integer type; "1000000M" is exactly the
  // largest limit accepted.
  if (bytes > 1e12) return std::nullopt;
  // A fraction of a byte rounds up, so that a tiny limit is not no limit.
  auto whole = static_cast<std::int64_t>(bytes);
  // For "0.5" the cast gives 0, which is less than 0.5, so the result is 1; a plain "0" stays 0.
  if (static_cast<double>(whole) < bytes) ++whole;
  return whole;
}

}  // namespace launcher
