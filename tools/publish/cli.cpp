// The command line of corvanthiel-publish: a thin layer over the library.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "tools/publish/publish.h"

namespace publish {
namespace {

// Built on each call because the limits kMaxSequenceJump and kDefaultLevel are spliced in from the
// library, so the help follows them when they change. Callers write it to `out` with status 0 when
// help was asked for, and to `err` with status 2 after a mistake on the command line.
std::string usage() {
  return "usage:\n"
         "  corvanthiel-publish keygen --out <private key file>\n"
         "  corvanthiel-publish publish --game <dir> --version <version> --channel <stable|beta>\n"
         "                              --sequence <n> --key <private key file> --out <release tree>\n"
         "                              [--level <1-22>] [--jobs <n>] [--replace-version]\n"
         "                              [--allow-sequence-jump] [--chunking content|fixed]\n"
         "  corvanthiel-publish plan <the arguments of publish>\n"
         "  corvanthiel-publish publish-launcher --exe <launcher .exe> --version <version>\n"
         "                              --sequence <n> --key <private key file> --out <release tree>\n"
         "                              [--level <1-22>] [--jobs <n>] [--replace-version]\n"
         "                              [--allow-sequence-jump] [--chunking content|fixed]\n"
         "  corvanthiel-publish rotate-key --key <current private key file> --next-key <next private key file>\n"
         "                              --out <release tree> [--reset <channel>=<sequence>]...\n"
         "  corvanthiel-publish --help\n"
         "\n"
         "publish publishes a game directory (with Corvanthiel.exe at its top) on the stable or beta\n"
         "channel; publish-launcher publishes the launcher's own executable, whatever its file name,\n"
         "as CorvanthielLauncher.exe on the launcher channel, which has a sequence of its own.\n"
         "Both print what a player on the channel's current release downloads to reach the new one.\n"
         "plan checks and prints all that publish would, and writes nothing.\n"
         "\n"
         "publish and publish-launcher options:\n"
         "  --sequence <n>         must be above the channel's current sequence, and at most\n"
         "                         " +
         std::to_string(kMaxSequenceJump) +
         " above it (0 when nothing is published on the channel;\n"
         "                         after a --reset of the channel, the reset's value)\n"
         "  --level <1-22>         Zstandard compression level of new chunks (default: " +
         std::to_string(kDefaultLevel) +
         ")\n"
         "  --jobs <n>             chunks compressed at once (default: one per processor core)\n"
         "  --chunking <how>       where files are cut into chunks: content (the default) cuts where\n"
         "                         the bytes say, so an insertion changes only the chunks around it;\n"
         "                         fixed cuts every 4 MiB, for a channel already published that way\n"
         "                         (its first release cut the other way is a full download for players)\n"
         "  --replace-version      publish a version label again although the channel already has\n"
         "                         it with other content. The replaced build can no longer be\n"
         "                         rolled back to: launchers that have it installed take the new\n"
         "                         build for a rebuild of the same release\n"
         "  --allow-sequence-jump  allow a sequence more than " +
         std::to_string(kMaxSequenceJump) +
         " above the channel's;\n"
         "                         launchers that install it accept only higher sequences afterwards\n"
         "\n"
         "  --key <file>           the release tree's current key: the launchers' built-in key, or\n"
         "                         the next key of the newest <release tree>/keys/<n>.json\n"
         "\n"
         "rotate-key writes <release tree>/keys/<n>.json, signed by both keys, which moves the\n"
         "launchers' trust from --key (the current key) to --next-key; n is one more than the\n"
         "newest statement in the tree. Publish with --next-key from then on.\n"
         "  --reset <channel>=<n>  sets the high-water mark of channel stable, beta or launcher to\n"
         "                         <n> (0 or more) in launchers that take the statement: the next\n"
         "                         release of the channel needs a sequence above <n>. Repeatable,\n"
         "                         one per channel. Recovers a channel whose sequence a mistaken or\n"
         "                         stolen-key release pushed up\n"
         "\n"
         "Each command that writes the tree holds <release tree>/.publish.lock while it runs; a\n"
         "second one into the same tree fails at once. The lock file is not part of the release.\n";
}

// An empty text means no mistake so far. The commands test this text rather than the parse result,
// and their later checks run while it is still empty, so the first mistake found is the one
// reported.
struct usageError {
  std::string text;
};

// Names are kept without their dashes: "--level 3" and "--level=3" both end as values["level"] =
// "3". The values stay text here; the commands convert them.
struct parsedFlags {
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> lists;  // values of the repeatable flags, in order
  std::set<std::string> switches;                         // flags without a value that were given
  // When set, the other members are empty, because parsing stopped before it read a flag. Callers
  // must test it before they look for required flags.
  bool help = false;
};

// "--name value" or "--name=value" for the flags in `known` and `repeatable`,
// a bare "--name" for those in `switches`; every flag but the repeatable ones
// at most once. "--help" or "-h" anywhere asks for the usage instead.
std::optional<parsedFlags> parseFlags(std::span<const std::string> args, const std::set<std::string>& known,
                                      const std::set<std::string>& switches, usageError& err,
                                      const std::set<std::string>& repeatable = {}) {
  parsedFlags flags;
  // A pass of its own, so that help wins over mistakes elsewhere: "--bogus --help" prints the
  // usage and succeeds. It looks at values too, so "--out -h" asks for help while "--out=-h" does
  // not.
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      flags.help = true;
      return flags;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The shortest flag is two dashes and one character, so a bare "--", a single-dash option and
    // a stray word all end here.
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      err.text = "unexpected argument " + base::Quote(a);
      return std::nullopt;
    }
    std::string name = a.substr(2), value;
    // Split at the first '=', so the value may hold more of them: "--reset=stable=12" gives the
    // name "reset" and the value "stable=12".
    const auto eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (switches.contains(name)) {
      // `eq` still tells whether the argument held a '=', although `name` has been cut by now.
      // Even an empty value, as in "--replace-version=", is refused.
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
    // Tested before a value is looked for, so a misspelt last flag is reported as unknown and not
    // as lacking a value.
    if (!known.contains(name) && !repeatable.contains(name)) {
      err.text = "unknown flag --" + name;
      return std::nullopt;
    }
    if (eq == std::string::npos) {
      if (i + 1 >= args.size()) {
        err.text = "flag --" + name + " needs a value";
        return std::nullopt;
      }
      // Takes the next argument as it stands and steps over it. It may begin with a dash, so
      // "--sequence -1" yields "-1" and the range is left to later checks.
      value = args[++i];
    }
    // Repeats are collected without comparing them; whether two may clash is for the caller to
    // decide, as parseResets does for channels.
    if (repeatable.contains(name)) {
      flags.lists[name].push_back(std::move(value));
      continue;
    }
    // emplace leaves an existing entry alone and reports false, which is how a second use is
    // noticed, even one with the same value.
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
  // Keeps a reference, so the stream must outlive this object.
  explicit terminalProgress(std::ostream& err) : err_(err) {}

  // Called back by the library while chunks are compressed, possibly far more often than a
  // terminal needs; calls that come too soon return without drawing.
  void update(const PublishProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    // The finished state is exempt from the time limit below, so the line does not stop at, say,
    // 97% because the last call came 20 ms after the one before.
    const bool last = p.DoneBytes >= p.TotalBytes;
    // `shown_` lets the first call through whatever the clock reads, since lastShown_ holds no
    // real time until then.
    if (!last && shown_ && now - lastShown_ < std::chrono::milliseconds(100)) return;
    lastShown_ = now;
    shown_ = true;
    // With nothing to compress the total is 0; that counts as 100% and avoids dividing zero by
    // zero.
    const double percent =
        p.TotalBytes > 0 ? 100.0 * static_cast<double>(p.DoneBytes) / static_cast<double>(p.TotalBytes) : 100.0;
    char line[160];
    // "\r" goes back to the start of the line and the escape sequence erases to its end, so a
    // shorter text leaves no remains of a longer one. 1,000,000 of 4,000,000 bytes shows as 25%
    // (1.0 of 4.0 MB).
    std::snprintf(line, sizeof line, "\rcompressing chunks: %3.0f%% (%.1f of %.1f MB)\x1b[K", percent,
                  static_cast<double>(p.DoneBytes) / 1e6, static_cast<double>(p.TotalBytes) / 1e6);
    // The text has no line break, so without the flush it could sit in the stream's buffer and not
    // be seen.
    err_ << line << std::flush;
  }

  // Ends the status line, if one was shown.
  void end() {
    if (shown_) err_ << "\n" << std::flush;
    // Reset so that a second call adds no empty line and a later update draws at once.
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_{};
};

// Accepts a decimal number that fills the whole string. "12" gives 12; "12x" leaves a rest, " 12"
// and "+12" do not start as from_chars requires, and a value too large for Int sets an error, so
// these give nullopt. "-5" is accepted for signed types: ranges are the caller's business.
template <class Int>
std::optional<Int> parseInt(const std::string& s) {
  Int v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Returns 0 on success or help, 1 when the key cannot be made, 2 for a mistake in the arguments,
// as the other commands do.
int keygen(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  usageError u;
  auto flags = parseFlags(args, {"out"}, {}, u);
  if (flags && flags->help) {
    out << usage();
    return 0;
  }
  if (flags && !flags->values.contains("out")) u.text = "keygen needs --out";
  // Catches both a failed parse, which has set the text, and the missing flag. Past this point
  // `flags` holds a value and "out" is in it, which the at() below relies on.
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
  // The public key is all that goes to `out`, so a script can capture it; the explanation goes to
  // `err`.
  out << base::HexEncode(key->publicKey) << "\n";
  err << "corvanthiel-publish: private key written to " << keyPath
      << "; the line above is the public key for the launcher's CORVANTHIEL_RELEASE_PUBLIC_KEY\n";
  return 0;
}

// Decimal megabytes, not binary ones: 1,572,864 bytes prints as "1.6 MB".
std::string megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// What a player on the channel's current release downloads.
void printPatch(std::ostream& out, const PatchCost& p, const std::string& channel) {
  // A first release has nothing to be compared with, so the share and the version it starts from
  // are left out.
  if (p.FirstRelease) {
    out << "players download: the first release on the " << channel << " channel, a full install: " << p.Chunks
        << (p.Chunks == 1 ? " chunk, " : " chunks, ") << p.CompressedBytes << " compressed bytes ("
        << megabytes(p.CompressedBytes) << ")\n";
    return;
  }
  char share[32];
  // Share() is treated as a fraction: 0.25 prints as "25.0 %".
  std::snprintf(share, sizeof share, "%.1f %%", 100.0 * p.Share());
  out << "players download: from " << p.FromVersion << " (sequence " << p.FromSequence << "), " << p.Chunks << " of "
      << p.FullChunks << " chunks, " << p.CompressedBytes << " compressed bytes (" << megabytes(p.CompressedBytes)
      << "), " << share << " of a full install (" << megabytes(p.FullCompressedBytes) << ")\n";
}

// `plan` takes the same path as `game` up to the call into the library; `launcher` differs in its
// flags and its fixed channel.
enum class publishMode { game, launcher, plan };

// `publish` (a game directory on a game channel), `publish-launcher` (the
// launcher's executable on the launcher channel): the same flags but for the
// source and the channel; `plan`, publish's flags, writes nothing.
int publishCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal,
                   publishMode mode) {
  usageError u;
  const bool launcher = mode == publishMode::launcher;
  const std::string command = launcher ? "publish-launcher" : mode == publishMode::plan ? "plan" : "publish";
  // Also the order in which missing flags are reported, which the sorted set below would not keep.
  // The launcher's list has no "channel", so publish-launcher refuses --channel as an unknown
  // flag.
  const std::vector<std::string> required =
      launcher ? std::vector<std::string>{"exe", "version", "sequence", "key", "out"}
               : std::vector<std::string>{"game", "version", "channel", "sequence", "key", "out"};
  std::set<std::string> known(required.begin(), required.end());
  known.insert({"level", "jobs", "chunking"});
  auto parsed = parseFlags(args, known, {"replace-version", "allow-sequence-jump"}, u);
  if (parsed && parsed->help) {
    out << usage();
    return 0;
  }
  PublishOptions o;
  if (parsed) {
    const auto& flags = parsed->values;
    for (const auto& name : required) {
      if (!flags.contains(name) && u.text.empty()) u.text = command + " needs --" + name;
    }
    // at() throws for a missing name. The empty text shows that the loop above found each required
    // flag, and `launcher` is tested first because that mode has no "channel" to look up.
    if (u.text.empty() && !launcher && flags.at("channel") == updater::kLauncherChannel) {
      u.text = "the launcher channel is published with publish-launcher --exe <file>";
    }
    if (u.text.empty()) {
      if (launcher) {
        o.LauncherExe = flags.at("exe");
        o.Channel = std::string(updater::kLauncherChannel);
      } else {
        o.GameDir = flags.at("game");
        o.Channel = flags.at("channel");
      }
      o.Version = flags.at("version");
      o.OutDir = flags.at("out");
      o.ReplaceVersion = parsed->switches.contains("replace-version");
      o.AllowSequenceJump = parsed->switches.contains("allow-sequence-jump");
      if (auto sequence = parseInt<std::int64_t>(flags.at("sequence"))) {
        o.Sequence = *sequence;
      } else {
        u.text = "--sequence must be a whole number";
      }
      // Both options are ints, so one loop fills them through pointers into `o`. A flag that was
      // not given leaves the default of PublishOptions, and an earlier mistake skips the rest so
      // that its message stays.
      for (auto [name, target] : {std::pair{"level", &o.Level}, std::pair{"jobs", &o.Workers}}) {
        if (!flags.contains(name) || !u.text.empty()) continue;
        auto v = parseInt<int>(flags.at(name));
        if (!v) {
          u.text = std::string("--") + name + " must be a whole number";
        } else {
          *target = *v;
        }
      }
      // Applies when the flag was given; a default in PublishOptions is not measured against this
      // limit.
      if (u.text.empty() && flags.contains("jobs") && o.Workers < 1) u.text = "--jobs must be at least 1";
      if (u.text.empty() && flags.contains("chunking")) {
        const std::string& how = flags.at("chunking");
        // Compared with ChunkingName, so the words accepted here are the ones the plan prints.
        if (how == ChunkingName(Chunking::Content)) {
          o.Chunking = Chunking::Content;
        } else if (how == ChunkingName(Chunking::Fixed)) {
          o.Chunking = Chunking::Fixed;
        } else {
          u.text = "--chunking must be content or fixed, not " + base::Quote(how);
        }
      }
      if (u.text.empty()) {
        // Comes last because the library's check sees the options as a whole; just the key and the
        // progress callback are still to be filled in. A refusal counts as a mistake in the
        // arguments, with the usage and status 2.
        if (auto st = CheckOptions(o); !st) u.text = st.error().text();
      }
    }
  }
  // parseFlags sets the text whenever it returns nullopt, so beyond this block `parsed` holds a
  // value and the required flags are in it.
  if (!u.text.empty()) {
    err << "corvanthiel-publish: " << u.text << "\n" << usage();
    return 2;
  }
  // Read after the arguments have passed, so a key file that cannot be read gives status 1 and its
  // own message without the usage.
  auto key = ReadKeyFile(parsed->values.at("key"));
  if (!key) {
    err << "corvanthiel-publish: " << key.error().text() << "\n";
    return 1;
  }
  o.Key = std::move(*key);
  terminalProgress display(err);
  // Without a terminal no callback is set, which keeps carriage returns and escape codes out of
  // logs. The lambda refers to `display`, which must therefore live until Plan or Publish returns.
  if (errIsTerminal) o.Progress = [&display](const PublishProgress& p) { display.update(p); };
  auto r = mode == publishMode::plan ? Plan(o) : Publish(o);
  // Before the result is looked at, so that an error message too starts on a line of its own. Does
  // nothing if no progress was drawn.
  display.end();
  if (!r) {
    err << "corvanthiel-publish: " << r.error().text() << "\n";
    return 1;
  }
  if (mode == publishMode::plan) {
    out << "plan (nothing written): " << o.Version << " on " << o.Channel << " with sequence " << o.Sequence << ", "
        << ChunkingName(o.Chunking) << " chunking: " << r->Files << (r->Files == 1 ? " file, " : " files, ") << r->Bytes
        << " bytes, " << r->Chunks << " chunks (" << r->UniqueChunks << " distinct, " << r->ChunksWritten
        << " new to the tree, " << r->ChunksExisting << " already in it, " << r->CompressedBytes
        << " compressed bytes), signed manifest " << r->Envelope.size() << " bytes\n";
    // An empty ReplacedPath means the channel does not have this version with other content, so
    // there is nothing to announce.
    if (o.ReplaceVersion && !r->ReplacedPath.empty()) {
      out << "would replace version " << o.Version << " on the " << o.Channel << " channel, which has other content ("
          << r->ReplacedPath << ")\n";
    }
    printPatch(out, r->Patch, o.Channel);
    return 0;
  }
  // The release is already out at this point, so both cases are warnings on `err` and the status
  // stays 0.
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
      << (r->Files == 1 ? " file, " : " files, ") << r->Bytes << " bytes, " << r->Chunks << " chunks ("
      << r->UniqueChunks << " distinct, " << r->ChunksWritten << " new, " << r->ChunksExisting << " already published, "
      << r->CompressedBytes << " compressed bytes) -> " << r->LatestPath << "\n";
  printPatch(out, r->Patch, o.Channel);
  return 0;
}

// "<channel>=<sequence>" values of --reset, one per channel.
std::optional<std::map<std::string, std::int64_t>> parseResets(const std::vector<std::string>& values,
                                                               usageError& err) {
  std::map<std::string, std::int64_t> resets;
  for (const std::string& v : values) {
    // Refuses a value without '=' and one without a channel, as in "=12". An empty number, as in
    // "stable=", passes here and fails in parseInt below.
    const auto eq = v.find('=');
    if (eq == std::string::npos || eq == 0) {
      err.text = "--reset takes <channel>=<sequence>, as in stable=12, not " + base::Quote(v);
      return std::nullopt;
    }
    const std::string channel = v.substr(0, eq);
    auto sequence = parseInt<std::int64_t>(v.substr(eq + 1));
    if (!sequence) {
      err.text = "--reset " + v + ": the sequence must be a whole number";
      return std::nullopt;
    }
    // A second entry for a channel is refused even when both give the same number.
    if (!resets.emplace(channel, *sequence).second) {
      err.text = "--reset names the " + channel + " channel twice";
      return std::nullopt;
    }
  }
  // Judges the finished map, and runs for an empty one as well when no --reset was given.
  if (auto st = CheckResets(resets); !st) {
    err.text = "--reset: " + st.error().text();
    return std::nullopt;
  }
  return resets;
}

int rotateKey(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  usageError u;
  auto parsed = parseFlags(args, {"key", "next-key", "out"}, {}, u, {"reset"});
  if (parsed && parsed->help) {
    out << usage();
    return 0;
  }
  RotateOptions o;
  if (parsed) {
    for (const char* required : {"key", "next-key", "out"}) {
      if (!parsed->values.contains(required) && u.text.empty()) u.text = std::string("rotate-key needs --") + required;
    }
    if (u.text.empty()) {
      // operator[] makes an empty list when --reset was not given, which leads to no resets. On
      // failure parseResets has put its message in `u`, which the check below picks up.
      if (auto resets = parseResets(parsed->lists["reset"], u)) o.Resets = std::move(*resets);
    }
  }
  if (!u.text.empty()) {
    err << "corvanthiel-publish: " << u.text << "\n" << usage();
    return 2;
  }
  o.OutDir = parsed->values.at("out");
  // Both files are read before RotateKey is called, so a bad one stops the command with no
  // statement made. The flag's name in the message tells which of the two failed.
  for (auto [flag, target] : {std::pair{"key", &o.Key}, std::pair{"next-key", &o.NextKey}}) {
    auto key = ReadKeyFile(parsed->values.at(flag));
    if (!key) {
      err << "corvanthiel-publish: --" << flag << ": " << key.error().text() << "\n";
      return 1;
    }
    *target = std::move(*key);
  }
  auto r = RotateKey(o);
  if (!r) {
    err << "corvanthiel-publish: " << r.error().text() << "\n";
    return 1;
  }
  out << "wrote key rotation statement " << r->Rotation.Number << " -> " << r->Path << ": trust moves from "
      << base::HexEncode(r->Rotation.Key) << " to " << base::HexEncode(r->Rotation.NextKey);
  if (r->Rotation.Resets.empty()) {
    out << "; no channel reset";
  } else {
    out << "; resets";
    for (const auto& [channel, sequence] : r->Rotation.Resets) out << " " << channel << "=" << sequence;
  }
  out << "\nsign releases with " << parsed->values.at("next-key") << " from now on\n";
  return 0;
}

}  // namespace

// `args` begins with the command, without the program's name. The result is the exit status: 0 for
// success or help, 1 when a command fails in its work, 2 for a mistake on the command line.
// `errIsTerminal` matters just to the publishing commands, for their progress line.
int RunCommandLine(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  // Must come before front(), which is undefined on an empty span.
  if (args.empty()) {
    err << usage();
    return 2;
  }
  const std::string& command = args.front();
  // A view of the same strings, empty when the command stands alone; the command then reports its
  // first missing flag.
  auto rest = args.subspan(1);
  if (command == "keygen") return keygen(rest, out, err);
  if (command == "publish") return publishCommand(rest, out, err, errIsTerminal, publishMode::game);
  if (command == "publish-launcher") return publishCommand(rest, out, err, errIsTerminal, publishMode::launcher);
  if (command == "plan") return publishCommand(rest, out, err, errIsTerminal, publishMode::plan);
  if (command == "rotate-key") return rotateKey(rest, out, err);
  // Handles help in the place of a command; "publish --help" goes to the command and is answered
  // by way of parseFlags.
  if (command == "help" || command == "--help" || command == "-h") {
    out << usage();
    return 0;
  }
  err << "corvanthiel-publish: unknown command " << base::Quote(command) << "\n" << usage();
  return 2;
}

}  // namespace publish
