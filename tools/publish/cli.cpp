// The command line of corvanthiel-publish: a thin layer over the library.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "tools/publish/publish.h"

namespace publish {
namespace {

std::string usage() {
  return "usage:\n"
         "  corvanthiel-publish keygen --out <private key file>\n"
         "  corvanthiel-publish publish --game <dir> --version <version> --channel <stable|beta>\n"
         "                              --sequence <n> --key <private key file> --out <release tree>\n"
         "                              [--level <1-22>] [--jobs <n>] [--replace-version]\n"
         "                              [--allow-sequence-jump]\n"
         "  corvanthiel-publish --help\n"
         "\n"
         "publish options:\n"
         "  --sequence <n>         must be above the channel's current sequence, and at most\n"
         "                         " +
         std::to_string(kMaxSequenceJump) +
         " above it (0 when nothing is published on the channel)\n"
         "  --level <1-22>         Zstandard compression level of new chunks (default: " +
         std::to_string(kDefaultLevel) +
         ")\n"
         "  --jobs <n>             chunks compressed at once (default: one per processor core)\n"
         "  --replace-version      publish a version label again although the channel already has\n"
         "                         it with other content. The replaced build can no longer be\n"
         "                         rolled back to: launchers that have it installed take the new\n"
         "                         build for a rebuild of the same release\n"
         "  --allow-sequence-jump  allow a sequence more than " +
         std::to_string(kMaxSequenceJump) +
         " above the channel's;\n"
         "                         launchers that install it accept only higher sequences afterwards\n"
         "\n"
         "A publish holds <release tree>/.publish.lock while it runs; a second publish into the\n"
         "same tree fails at once. The lock file is not part of the release.\n";
}

struct usageError {
  std::string text;
};

struct parsedFlags {
  std::map<std::string, std::string> values;
  std::set<std::string> switches;  // flags without a value that were given
  bool help = false;
};

// "--name value" or "--name=value" for the flags in `known`, a bare "--name"
// for those in `switches`; every flag at most once. "--help" or "-h" anywhere
// asks for the usage instead.
std::optional<parsedFlags> parseFlags(std::span<const std::string> args, const std::set<std::string>& known,
                                      const std::set<std::string>& switches, usageError& err) {
  parsedFlags flags;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      flags.help = true;
      return flags;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      err.text = "unexpected argument " + base::Quote(a);
      return std::nullopt;
    }
    std::string name = a.substr(2), value;
    const auto eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (switches.contains(name)) {
      if (eq != std::string::npos) {
        err.text = "flag --" + name + " takes no value";
        return std::nullopt;
      }
      if (!flags.switches.insert(name).second) {
        err.text = "flag --" + name + " given twice";
        return std::nullopt;
      }
      continue;
    }
    if (!known.contains(name)) {
      err.text = "unknown flag --" + name;
      return std::nullopt;
    }
    if (eq == std::string::npos) {
      if (i + 1 >= args.size()) {
        err.text = "flag --" + name + " needs a value";
        return std::nullopt;
      }
      value = args[++i];
    }
    if (!flags.values.emplace(name, value).second) {
      err.text = "flag --" + name + " given twice";
      return std::nullopt;
    }
  }
  return flags;
}

// Rewrites one status line in place on a terminal, a few times a second at
// most, and ends it with a line break.
class terminalProgress {
 public:
  explicit terminalProgress(std::ostream& err) : err_(err) {}

  void update(const PublishProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    const bool last = p.DoneBytes >= p.TotalBytes;
    if (!last && shown_ && now - lastShown_ < std::chrono::milliseconds(100)) return;
    lastShown_ = now;
    shown_ = true;
    const double percent =
        p.TotalBytes > 0 ? 100.0 * static_cast<double>(p.DoneBytes) / static_cast<double>(p.TotalBytes) : 100.0;
    char line[160];
    std::snprintf(line, sizeof line, "\rcompressing chunks: %3.0f%% (%.1f of %.1f MB)\x1b[K", percent,
                  static_cast<double>(p.DoneBytes) / 1e6, static_cast<double>(p.TotalBytes) / 1e6);
    err_ << line << std::flush;
  }

  // Ends the status line, if one was shown.
  void end() {
    if (shown_) err_ << "\n" << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_{};
};

template <class Int>
std::optional<Int> parseInt(const std::string& s) {
  Int v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

int keygen(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  usageError u;
  auto flags = parseFlags(args, {"out"}, {}, u);
  if (flags && flags->help) {
    out << usage();
    return 0;
  }
  if (flags && !flags->values.contains("out")) u.text = "keygen needs --out";
  if (!u.text.empty()) {
    err << "corvanthiel-publish: " << u.text << "\n" << usage();
    return 2;
  }
  const std::string& keyPath = flags->values.at("out");
  auto key = Keygen(keyPath);
  if (!key) {
    err << "corvanthiel-publish: " << key.error().text() << "\n";
    return 1;
  }
  out << base::HexEncode(key->publicKey) << "\n";
  err << "corvanthiel-publish: private key written to " << keyPath
      << "; the line above is the public key for the launcher's CORVANTHIEL_RELEASE_PUBLIC_KEY\n";
  return 0;
}

int publishCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  usageError u;
  auto parsed = parseFlags(args, {"game", "version", "channel", "sequence", "key", "out", "level", "jobs"},
                           {"replace-version", "allow-sequence-jump"}, u);
  if (parsed && parsed->help) {
    out << usage();
    return 0;
  }
  PublishOptions o;
  if (parsed) {
    const auto& flags = parsed->values;
    for (const char* required : {"game", "version", "channel", "sequence", "key", "out"}) {
      if (!flags.contains(required) && u.text.empty()) u.text = std::string("publish needs --") + required;
    }
    if (u.text.empty()) {
      o.GameDir = flags.at("game");
      o.Version = flags.at("version");
      o.Channel = flags.at("channel");
      o.OutDir = flags.at("out");
      o.ReplaceVersion = parsed->switches.contains("replace-version");
      o.AllowSequenceJump = parsed->switches.contains("allow-sequence-jump");
      if (auto sequence = parseInt<std::int64_t>(flags.at("sequence"))) {
        o.Sequence = *sequence;
      } else {
        u.text = "--sequence must be a whole number";
      }
      for (auto [name, target] : {std::pair{"level", &o.Level}, std::pair{"jobs", &o.Workers}}) {
        if (!flags.contains(name) || !u.text.empty()) continue;
        auto v = parseInt<int>(flags.at(name));
        if (!v) {
          u.text = std::string("--") + name + " must be a whole number";
        } else {
          *target = *v;
        }
      }
      if (u.text.empty() && flags.contains("jobs") && o.Workers < 1) u.text = "--jobs must be at least 1";
      if (u.text.empty()) {
        if (auto st = CheckOptions(o); !st) u.text = st.error().text();
      }
    }
  }
  if (!u.text.empty()) {
    err << "corvanthiel-publish: " << u.text << "\n" << usage();
    return 2;
  }
  auto key = ReadKeyFile(parsed->values.at("key"));
  if (!key) {
    err << "corvanthiel-publish: " << key.error().text() << "\n";
    return 1;
  }
  o.Key = std::move(*key);
  terminalProgress display(err);
  if (errIsTerminal) o.Progress = [&display](const PublishProgress& p) { display.update(p); };
  auto r = Publish(o);
  display.end();
  if (!r) {
    err << "corvanthiel-publish: " << r.error().text() << "\n";
    return 1;
  }
  if (o.ReplaceVersion) {
    if (r->ReplacedPath.empty()) {
      err << "corvanthiel-publish: warning: --replace-version had nothing to replace: version " << o.Version
          << " was not published on the " << o.Channel << " channel with other content\n";
    } else {
      err << "corvanthiel-publish: warning: replaced version " << o.Version << " on the " << o.Channel
          << " channel, which had other content (" << r->ReplacedPath
          << "); the replaced build can no longer be rolled back to: launchers that have it installed take this "
             "build for a rebuild of the same release\n";
    }
  }
  out << "published " << o.Version << " on " << o.Channel << " with sequence " << o.Sequence << ": " << r->Files
      << " files, " << r->Bytes << " bytes, " << r->Chunks << " chunks (" << r->UniqueChunks << " distinct, "
      << r->ChunksWritten << " new, " << r->ChunksExisting << " already published, " << r->CompressedBytes
      << " compressed bytes) -> " << r->LatestPath << "\n";
  return 0;
}

}  // namespace

int RunCommandLine(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  if (args.empty()) {
    err << usage();
    return 2;
  }
  const std::string& command = args.front();
  auto rest = args.subspan(1);
  if (command == "keygen") return keygen(rest, out, err);
  if (command == "publish") return publishCommand(rest, out, err, errIsTerminal);
  if (command == "help" || command == "--help" || command == "-h") {
    out << usage();
    return 0;
  }
  err << "corvanthiel-publish: unknown command " << base::Quote(command) << "\n" << usage();
  return 2;
}

}  // namespace publish
