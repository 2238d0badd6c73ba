// The command line of corvanthiel-publish: a thin layer over the library.
#include <charconv>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "tools/publish/publish.h"

namespace publish {
namespace {

constexpr std::string_view kUsage =
    "usage:\n"
    "  corvanthiel-publish keygen --out <private key file>\n"
    "  corvanthiel-publish publish --game <dir> --version <version> --channel <stable|beta>\n"
    "                              --sequence <n> --key <private key file> --out <release tree> [--level <1-22>]\n";

struct usageError {
  std::string text;
};

// "--name value" or "--name=value"; every flag at most once, all known.
std::optional<std::map<std::string, std::string>> parseFlags(std::span<const std::string> args,
                                                             const std::set<std::string>& known, usageError& err) {
  std::map<std::string, std::string> flags;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      err.text = "unexpected argument " + base::Quote(a);
      return std::nullopt;
    }
    std::string name = a.substr(2), value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      err.text = "flag --" + name + " needs a value";
      return std::nullopt;
    }
    if (!known.contains(name)) {
      err.text = "unknown flag --" + name;
      return std::nullopt;
    }
    if (!flags.emplace(name, value).second) {
      err.text = "flag --" + name + " given twice";
      return std::nullopt;
    }
  }
  return flags;
}

template <class Int>
std::optional<Int> parseInt(const std::string& s) {
  Int v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

int keygen(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  usageError u;
  auto flags = parseFlags(args, {"out"}, u);
  if (flags && !flags->contains("out")) u.text = "keygen needs --out";
  if (!u.text.empty()) {
    err << "corvanthiel-publish: " << u.text << "\n" << kUsage;
    return 2;
  }
  auto key = Keygen(flags->at("out"));
  if (!key) {
    err << "corvanthiel-publish: " << key.error().text() << "\n";
    return 1;
  }
  out << base::HexEncode(key->publicKey) << "\n";
  err << "corvanthiel-publish: private key written to " << flags->at("out")
      << "; the line above is the public key for the launcher's CORVANTHIEL_RELEASE_PUBLIC_KEY\n";
  return 0;
}

int publishCommand(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  usageError u;
  auto flags = parseFlags(args, {"game", "version", "channel", "sequence", "key", "out", "level"}, u);
  PublishOptions o;
  std::optional<std::int64_t> sequence;
  std::optional<int> level = kDefaultLevel;
  if (flags) {
    for (const char* required : {"game", "version", "channel", "sequence", "key", "out"}) {
      if (!flags->contains(required) && u.text.empty()) u.text = std::string("publish needs --") + required;
    }
    if (u.text.empty()) {
      sequence = parseInt<std::int64_t>(flags->at("sequence"));
      if (!sequence) u.text = "--sequence must be a whole number";
      if (flags->contains("level")) {
        level = parseInt<int>(flags->at("level"));
        if (!level && u.text.empty()) u.text = "--level must be a whole number";
      }
    }
  }
  if (!u.text.empty()) {
    err << "corvanthiel-publish: " << u.text << "\n" << kUsage;
    return 2;
  }
  auto key = ReadKeyFile(flags->at("key"));
  if (!key) {
    err << "corvanthiel-publish: " << key.error().text() << "\n";
    return 1;
  }
  o.GameDir = flags->at("game");
  o.Version = flags->at("version");
  o.Channel = flags->at("channel");
  o.Sequence = *sequence;
  o.Key = std::move(*key);
  o.OutDir = flags->at("out");
  o.Level = *level;
  auto r = Publish(o);
  if (!r) {
    err << "corvanthiel-publish: " << r.error().text() << "\n";
    return 1;
  }
  out << "published " << o.Version << " on " << o.Channel << " with sequence " << o.Sequence << ": " << r->Files
      << " files, " << r->Bytes << " bytes, " << r->Chunks << " chunks (" << r->UniqueChunks << " distinct, "
      << r->ChunksWritten << " new, " << r->ChunksExisting << " already published, " << r->CompressedBytes
      << " compressed bytes) -> " << r->LatestPath << "\n";
  return 0;
}

}  // namespace

int RunCommandLine(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kUsage;
    return 2;
  }
  const std::string& command = args.front();
  auto rest = args.subspan(1);
  if (command == "keygen") return keygen(rest, out, err);
  if (command == "publish") return publishCommand(rest, out, err);
  if (command == "help" || command == "--help" || command == "-h") {
    out << kUsage;
    return 0;
  }
  err << "corvanthiel-publish: unknown command " << base::Quote(command) << "\n" << kUsage;
  return 2;
}

}  // namespace publish
