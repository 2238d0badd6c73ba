/*
 * Checks the launcher's flag parser and its usage listing from the outside. One table test feeds
 * argument lists to parseFlags and looks at the returned status, the filled options record and the
 * text on the error stream; a second test prints the listing and checks the order and help line of
 * its flags. A case that should succeed is compared field by field and must leave the stream
 * empty. A case that should end the process is judged by its status and its text alone, so the
 * options record it leaves behind is not compared.
 */
#include "launcher/actions/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace launcher {
namespace {

// One row of the table. `exit` also selects which of the other two expectations applies: `want`
// when it is empty, `complaint` when it holds a status.
struct parseCase {
  std::string name;
  std::vector<std::string> args;
  std::optional<int> exit;  // nothing: parsing succeeded
  options want;             // checked when parsing succeeded
  // Left empty, the first line is not compared, as in the help cases; the usage listing is still
  // required.
  std::string complaint;    // first line written to the error stream, if any
};

// Starts from the defaults, so a case names just the fields it changes and at the same time
// expects the others to stay at their defaults.
options with(auto&& set) {
  options o;
  set(o);
  return o;
}

TEST(ParseFlags, Table) {
  const std::vector<parseCase> cases = {
      {"no arguments", {}, std::nullopt, options{}, ""},
      {"one dash with =", {"-action=update"}, std::nullopt, with([](options& o) { o.action = "update"; }), ""},
      {"two dashes with =", {"--action=check"}, std::nullopt, with([](options& o) { o.action = "check"; }), ""},
      {"value as next argument",
       {"--install-dir", "/games/corvanthiel", "-channel", "beta"},
       std::nullopt,
       with([](options& o) {
         // Each name takes the argument after it, so these four arguments make two flags.
         o.root = "/games/corvanthiel";
         o.channel = "beta";
       }),
       ""},
      {"next argument taken even if it looks like a flag",
       {"-channel", "-json"},
       std::nullopt,
       with([](options& o) { o.channel = "-json"; }),
       ""},
      {"empty value after =", {"--channel="}, std::nullopt, options{}, ""},
      {"value keeps later =",
       {"--server=http://127.0.0.1/?a=b"},
       std::nullopt,
       with([](options& o) { o.server = "http://127.0.0.1/?a=b"; }),
       ""},
      {"booleans alone",
       {"--json", "-allow-loopback-test", "--resume-update"},
       std::nullopt,
       with([](options& o) {
         // The record's names differ from the flags here: -allow-loopback-test sets `loopback` and
         // -resume-update sets `startUpdate`.
         o.json = true;
         o.loopback = true;
         o.startUpdate = true;
       }),
       ""},
      {"boolean spellings true",
       {"--json=1", "--allow-loopback-test=t", "--resume-update=True"},
       std::nullopt,
       with([](options& o) {
         // Three spellings of true, "1", "t" and "True", are tried, one on each boolean flag.
         o.json = true;
         o.loopback = true;
         o.startUpdate = true;
       }),
       ""},
      {"boolean spellings false",
       {"--json", "--json=FALSE", "-resume-update=T", "-resume-update=0"},
       std::nullopt,
       options{},
       ""},
      {"later flag wins",
       {"--action=update", "--action=repair"},
       std::nullopt,
       with([](options& o) { o.action = "repair"; }),
       ""},
      {"all eight flags",
       {"--action=launch", "--install-dir=C:\\Games", "--channel=stable", "--server=http://localhost:8080",
        "--public-key=abcd", "--json=true", "--allow-loopback-test=true", "--resume-update=true"},
       std::nullopt,
       options{"launch", "C:\\Games", "stable", "http://localhost:8080", "abcd", true, true, true},
       ""},
      {"stops at first non-flag",
       {"--json", "update", "--action=check"},
       std::nullopt,
       with([](options& o) { o.json = true; }),
       ""},
      {"stops at a lone dash", {"-", "--json"}, std::nullopt, options{}, ""},
      {"stops after --",
       {"--action=check", "--", "--json", "--bogus"},
       std::nullopt,
       with([](options& o) { o.action = "check"; }),
       ""},
      {"server given again: mirrors in order",
       {"--server=http://127.0.0.1:1", "--server", "http://127.0.0.1:2", "-server=http://[::1]:3"},
       std::nullopt,
       with([](options& o) {
         // The first -server fills `server` and the later ones go to `mirrors`, whereas a repeated
         // -action replaces the earlier value.
         o.server = "http://127.0.0.1:1";
         o.mirrors = {"http://127.0.0.1:2", "http://[::1]:3"};
       }),
       ""},
      {"limit-rate in bytes",
       {"--limit-rate=1048576"},
       std::nullopt,
       with([](options& o) { o.rateLimit = 1048576; }),
       ""},
      {"limit-rate with K", {"--limit-rate", "500K"}, std::nullopt, with([](options& o) { o.rateLimit = 500000; }), ""},
      {"limit-rate with m and a fraction",
       {"-limit-rate=2.5m"},
       std::nullopt,
       with([](options& o) { o.rateLimit = 2500000; }),
       ""},
      {"limit-rate 0 is no limit", {"--limit-rate=5M", "--limit-rate=0"}, std::nullopt, options{}, ""},
      {"limit-rate with another unit",
       {"--limit-rate=5G"},
       2,
       options{},
       "invalid value \"5G\" for flag -limit-rate: not a number of bytes per second with an optional K or M"},
      {"limit-rate negative", {"--limit-rate=-1"}, 2, options{}, ""},
      {"limit-rate empty", {"--limit-rate="}, 2, options{}, ""},
      {"limit-rate only a unit", {"--limit-rate=M"}, 2, options{}, ""},
      {"limit-rate with a space", {"--limit-rate=5 M"}, 2, options{}, ""},
      {"limit-rate above the range", {"--limit-rate=2000000M"}, 2, options{}, ""},
      {"limit-rate missing its value", {"--limit-rate"}, 2, options{}, "flag needs an argument: -limit-rate"},
      {"undeclared flag", {"--bogus"}, 2, options{}, "flag provided but not defined: -bogus"},
      {"undeclared flag with value", {"-Action=check"}, 2, options{}, "flag provided but not defined: -Action"},
      {"missing value", {"--json", "--action"}, 2, options{}, "flag needs an argument: -action"},
      {"malformed boolean", {"--json=yes"}, 2, options{}, "invalid boolean value \"yes\" for -json: parse error"},
      {"empty boolean value", {"--json="}, 2, options{}, "invalid boolean value \"\" for -json: parse error"},
      {"three dashes", {"---json"}, 2, options{}, "bad flag syntax: ---json"},
      {"dash equals", {"-=x"}, 2, options{}, "bad flag syntax: -=x"},
      {"-h", {"-h"}, 0, options{}, ""},
      {"-help", {"-help"}, 0, options{}, ""},
      {"--help after a flag", {"--json", "--help"}, 0, options{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because parseFlags writes into the record it is given and a shared
    // one could carry values from one case into the next.
    options o;
    std::ostringstream err;
    auto exit = parseFlags(c.args, o, err);
    // Compares optionals: an empty one equals only another empty one, so a help request's 0 is not
    // mistaken for "go on".
    EXPECT_EQ(exit, c.exit);
    // Asks whether a status is present, not whether it is zero. The help cases hold 0 and
    // therefore go on to the text checks below.
    if (!c.exit) {
      EXPECT_EQ(o.action, c.want.action);
      EXPECT_EQ(o.root, c.want.root);
      EXPECT_EQ(o.channel, c.want.channel);
      EXPECT_EQ(o.server, c.want.server);
      // Vector equality covers the order too, which matters because mirrors are asked in the order
      // given.
      EXPECT_EQ(o.mirrors, c.want.mirrors);
      // The units are decimal: "500K" is 500 * 1000 = 500000 and "2.5m" is 2.5 * 1000000 =
      // 2500000.
      EXPECT_EQ(o.rateLimit, c.want.rateLimit);
      EXPECT_EQ(o.key, c.want.key);
      EXPECT_EQ(o.json, c.want.json);
      EXPECT_EQ(o.loopback, c.want.loopback);
      EXPECT_EQ(o.startUpdate, c.want.startUpdate);
      EXPECT_EQ(err.str(), "");
      continue;
    }
    std::string text = err.str();
    if (!c.complaint.empty()) {
      // Without a newline in the text, find returns npos and substr yields the whole text, so the
      // comparison still holds.
      EXPECT_EQ(text.substr(0, text.find('\n')), c.complaint);
    }
    // Complaints and help requests both end with the usage listing.
    EXPECT_NE(text.find("Usage of CorvanthielLauncher:"), std::string::npos) << text;
    // Looks for a flag's entry as well as the heading, so a listing cut off after its heading
    // would fail.
    EXPECT_NE(text.find("-public-key string"), std::string::npos) << text;
  }
}

TEST(PrintUsage, NamesEveryFlagWithItsHelpText) {
  std::ostringstream out;
  printUsage(out);
  const std::string text = out.str();
  // In the order the listing must have. The boolean entries end in a newline to show that no value
  // type follows the name, unlike "string" or "rate" on the others.
  const std::vector<std::pair<std::string, std::string>> flags = {
      {"-action string",
       "install, update, repair, rollback, cleanup, check, launch or self-update (blank opens launcher)"},
      {"-install-dir string", "installation directory (default: directory containing this launcher)"},
      {"-channel string", "stable or beta; defaults to saved selection"},
      {"-resume-update\n", "open launcher, update and launch"},
      {"-json\n", "machine-readable result"},
      {"-allow-loopback-test\n", "enable explicitly supplied loopback fixture server and public key"},
      {"-server string", "loopback test server only"},
      {"-public-key string", "loopback test public key only"},
      {"-limit-rate rate",
       "download speed limit in bytes per second, with K or M for thousands or millions (e.g. 500K, 2M); 0 for none"},
  };
  size_t last = 0;
  for (const auto& [flag, help] : flags) {
    // The two spaces tie the match to the listing's indent, so the same words inside a help text
    // are less likely to match.
    size_t at = text.find("  " + flag);
    ASSERT_NE(at, std::string::npos) << flag << "\n" << text;
    // With `last` starting at 0, the first flag must also come after the start of the text, which
    // leaves room for the heading.
    EXPECT_GT(at, last) << flag << " out of declaration order";
    last = at;
    size_t helpAt = text.find(help, at);
    // Stops the test here because the next check searches backwards from helpAt, which would mean
    // nothing if the help text were not found.
    ASSERT_NE(helpAt, std::string::npos) << help;
    // The help text sits on the line right after the flag.
    EXPECT_EQ(text.find('\n', at + 2), text.rfind('\n', helpAt)) << flag;
  }
  // Every default is empty or false, so none is shown.
  EXPECT_EQ(text.find("(default \""), std::string::npos) << text;
  // The help of -install-dir contains "(default: directory", with a colon, which neither of these
  // two searches matches.
  EXPECT_EQ(text.find("(default true)"), std::string::npos) << text;
}

}  // namespace
}  // namespace launcher
