/*
 * Exercises the command line of the publishing tool: key generation, publishing a game or a
 * launcher, key rotation, planning, usage text and error reporting. Tests reach the tool in two
 * ways: in this process by calling the command function with string streams, or as a separate
 * process through the shell, which matters for locks and for real exit codes and streams. Both
 * give the same record of exit status, stdout and stderr. Most tests build a key, a game folder
 * and a release tree inside a temporary directory, and their steps depend on the sequence numbers
 * and files left by earlier steps. Published manifests are read back and verified with the public
 * key, so the checks cover the files written as well as the messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "tools/publish/files.h"
#include "tools/publish/publish.h"
#include "tools/publish/test_support.h"
#include "updater/manifest.h"
#include "updater/rotation.h"

namespace publish {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testsupport::TempDir;
using testutil::ReadBytes;
using testutil::SomeBytes;
using testutil::WriteFile;

// What one run of the tool left behind. The status is 0 on success, 1 for a failed operation and 2
// for a malformed command line; RunProgram adds -1 for a run that could not start or did not exit
// normally.
struct Outcome {
  int status;
  std::string out, err;
};

// Runs a command in this process, with the arguments after the program name, so args[0] is the
// command word. It passes no fourth argument to RunCommandLine, so no progress text mixes with the
// errors. Use RunProgram where a second process is needed, as in the lock tests.
Outcome RunArgs(std::vector<std::string> args) {
  std::ostringstream out, err;
  int status = RunCommandLine(args, out, err);
  return {status, out.str(), err.str()};
}

// Runs the built program through the shell; stdout is captured, stderr goes
// to a file.
Outcome RunProgram(const std::string& arguments, const TempDir& dir) {
  // The redirection truncates this file on each run, so one directory can serve many runs and each
  // Outcome holds only its own errors.
  const std::string errFile = dir.str("stderr.txt");
  // The shell splits this string at spaces, so a caller whose arguments contain spaces or shell
  // characters has to quote them before passing them in.
  const std::string command = std::string(CORVANTHIEL_PUBLISH_PROGRAM) + " " + arguments + " 2>" + errFile;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {-1, "", "popen failed"};
  std::string out;
  char buf[4096];
  // Reads until fread returns 0, so output longer than the 4096-byte buffer arrives whole.
  // Draining the pipe before pclose also matters because a child with a full pipe would block, or
  // be cut off when the pipe closes.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int st = ::pclose(p);
  // pclose has waited for the child by now, so the error file is complete when it is read. A child
  // killed by a signal has no exit code and gives -1, which no test expects.
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out, std::string(base::AsText(ReadBytes(errFile)))};
}

// Follows one key through the separate program: create it, publish with it, then verify the
// manifest with the public key that keygen printed. No key file is read here, so the printed text
// alone must be enough to check a release.
TEST(CommandLine, KeygenThenPublishWithTheRealProgram) {
  TempDir dir;
  const std::string key = dir.str("release.key");
  Outcome k = RunProgram("keygen --out " + key, dir);
  ASSERT_EQ(k.status, 0) << k.err;
  // MatchesRegex must match the whole text: 64 lowercase hex digits, which encode 32 bytes, and
  // one line break, with nothing before or after.
  EXPECT_THAT(k.out, MatchesRegex("[0-9a-f]{64}\n"));
  auto publicKey = base::HexDecode(k.out.substr(0, 64));
  ASSERT_TRUE(publicKey.has_value());

  // Repeats the same path on purpose. An existing key file must survive, and stdout must stay
  // empty so that a script cannot take a public key from a failed run.
  Outcome again = RunProgram("keygen --out " + key, dir);
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("refusing to overwrite"));
  EXPECT_TRUE(again.out.empty());

  WriteFile(dir.str("game/Corvanthiel.exe"), SomeBytes(3000, 5));
  WriteFile(dir.str("game/assets/level1.dat"), SomeBytes(9000, 6));
  // Gives --out in the --flag=value form and the other flags in the two-word form, so both
  // spellings go through the real program.
  Outcome p =
      RunProgram("publish --game " + (dir.str("game")) + " --version 0.9.1 --channel beta --sequence 12 --key " + key +
                     " --out=" + (dir.str("tree")) + " --level 5",
                 dir);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_THAT(p.out, HasSubstr("published 0.9.1 on beta with sequence 12: 2 files"));

  // The launcher accepts it with the printed public key.
  auto m = updater::Verify(ReadBytes(dir.str("tree/beta/latest.json")), *publicKey);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->Version, "0.9.1");
  EXPECT_EQ(m->Sequence, 12);
  ASSERT_EQ(m->Files.size(), 2u);
  // The order is part of the check. In byte order 'C' (0x43) comes before 'a' (0x61); a sort that
  // ignored case would put the assets folder first.
  EXPECT_EQ(m->Files[0].Path, "Corvanthiel.exe");
  EXPECT_EQ(m->Files[1].Path, "assets/level1.dat");

  // Only the version is new here. Sequence 12 is already published on beta and the next one must
  // be strictly greater, so an equal number is refused.
  Outcome stale =
      RunProgram("publish --game " + (dir.str("game")) + " --version 0.9.2 --channel beta --sequence 12 --key " + key +
                     " --out " + (dir.str("tree")),
                 dir);
  EXPECT_EQ(stale.status, 1);
  EXPECT_THAT(stale.err, HasSubstr("sequence 12 is not greater than 12"));
}

TEST(CommandLine, PublishLauncherWithTheRealProgram) {
  TempDir dir;
  // The key is made in this process because only the publishing run is under test as a separate
  // program.
  ASSERT_EQ(RunArgs({"keygen", "--out", dir.str("release.key")}).status, 0);
  auto key = ReadKeyFile(dir.str("release.key"));
  ASSERT_TRUE(key.has_value());
  // The content is generated filler, so the first two bytes are overwritten with the \"MZ\" mark
  // that publish-launcher looks for. Without them this run would fail as the notes.txt one does
  // below.
  base::Bytes exe = SomeBytes(20'000, 7);
  exe[0] = 'M';
  exe[1] = 'Z';
  WriteFile(dir.str("dist/launcher-build-77.exe"), exe);
  Outcome p = RunProgram("publish-launcher --exe " + dir.str("dist/launcher-build-77.exe") +
                             " --version 3.1.0 --sequence 4 --key " + dir.str("release.key") + " --out " +
                             dir.str("tree") + " --level 3 --jobs 2",
                         dir);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_THAT(p.out, HasSubstr("published 3.1.0 on launcher with sequence 4: 1 file, 20000 bytes"));
  EXPECT_THAT(p.out, HasSubstr("-> " + dir.str("tree/launcher/latest.json") + "\n"));
  // A successful run through RunProgram must leave stderr empty, so warnings and progress would
  // both show up here.
  EXPECT_TRUE(p.err.empty()) << p.err;
  auto m = updater::Verify(ReadBytes(dir.str("tree/launcher/latest.json")), key->publicKey);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->Channel, "launcher");
  EXPECT_EQ(m->Sequence, 4);
  ASSERT_EQ(m->Files.size(), 1u);
  // The source file was called launcher-build-77.exe. The manifest carries a fixed name instead,
  // so the name of the build file does not reach the players.
  EXPECT_EQ(m->Files[0].Path, "CorvanthielLauncher.exe");
  // The envelope kept under the version number and the latest one must be the same bytes, not
  // merely equal in meaning.
  EXPECT_EQ(ReadBytes(dir.str("tree/launcher/3.1.0.json")), ReadBytes(dir.str("tree/launcher/latest.json")));

  // The next run uses version 3.1.1 and sequence 5, both new after 3.1.0 and 4, so the missing
  // \"MZ\" is the only reason left for it to fail.
  WriteFile(dir.str("dist/notes.txt"), "release notes");
  Outcome bad =
      RunProgram("publish-launcher --exe " + dir.str("dist/notes.txt") + " --version 3.1.1 --sequence 5 --key " +
                     dir.str("release.key") + " --out " + dir.str("tree"),
                 dir);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "corvanthiel-publish: the launcher executable " + dir.str("dist/notes.txt") +
                         " is not a Windows executable: it does not start with \"MZ\"\n");
  EXPECT_TRUE(bad.out.empty());
  // The refusal must come before the envelope is written, otherwise a rejected file would leave a
  // version behind in the tree.
  EXPECT_FALSE(std::filesystem::exists(dir.str("tree/launcher/3.1.1.json")));
}

// Walks a tree through two rotations, k0 to k1 and then k1 to k2, with refused attempts between
// them. Each refusal must leave the tree unchanged, since the last step expects statement number
// 2.
TEST(CommandLine, RotateKeyWithTheRealProgram) {
  TempDir dir;
  for (const char* name : {"k0", "k1", "k2"}) ASSERT_EQ(RunArgs({"keygen", "--out", dir.str(name)}).status, 0);
  std::map<std::string, std::string> hex;
  for (const char* name : {"k0", "k1", "k2"}) {
    auto k = ReadKeyFile(dir.str(name));
    ASSERT_TRUE(k.has_value());
    // Keeps the public keys as hex under their file names, because the expected messages below
    // quote keys in that form.
    hex[name] = base::HexEncode(k->publicKey);
  }
  // The resets are given as stable and then launcher, in both flag spellings. The output and the
  // statement list them by channel name, so launcher=0 comes first; 0 is a valid reset although a
  // release sequence must be greater than 0.
  Outcome r = RunProgram("rotate-key --key " + dir.str("k0") + " --next-key " + dir.str("k1") + " --out " +
                             dir.str("tree") + " --reset stable=12 --reset=launcher=0",
                         dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote key rotation statement 1 -> " + dir.str("tree/keys/1.json") + ": trust moves from " +
                       hex["k0"] + " to " + hex["k1"] + "; resets launcher=0 stable=12\nsign releases with " +
                       dir.str("k1") + " from now on\n");
  EXPECT_TRUE(r.err.empty()) << r.err;
  auto k0 = base::HexDecode(hex["k0"]);
  // The statement is checked against k0, the key being retired, because that is the key that signs
  // the move to k1. The last argument is the statement number expected in the file.
  auto statement = updater::VerifyRotation(ReadBytes(dir.str("tree/keys/1.json")), *k0, 1);
  ASSERT_TRUE(statement.has_value()) << statement.error().text();
  EXPECT_EQ(statement->Resets, (std::map<std::string, std::int64_t>{{"launcher", 0}, {"stable", 12}}));

  // The retired key cannot write the next statement.
  Outcome wrong =
      RunArgs({"rotate-key", "--key", dir.str("k0"), "--next-key", dir.str("k2"), "--out", dir.str("tree")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "corvanthiel-publish: the current key " + hex["k0"] +
                           " was retired by keys/1.json; the release tree expects its current key " + hex["k1"] +
                           ", the next key of keys/1.json\n");
  // The current key is now the right one, k1, so this run gets past the retired-key error above
  // and fails only because both keys are the same.
  Outcome same = RunArgs({"rotate-key", "--key", dir.str("k1"), "--next-key", dir.str("k1"), "--out", dir.str("tree")});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err, "corvanthiel-publish: the next key is the current key " + hex["k1"] +
                          "; a rotation moves trust to another key (make one with keygen)\n");
  // The message has to name --next-key, since a command with two key files would otherwise leave
  // the user guessing which one could not be read. The rest of the text is left open.
  Outcome missing =
      RunArgs({"rotate-key", "--key", dir.str("k1"), "--next-key", dir.str("nope"), "--out", dir.str("tree")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("corvanthiel-publish: --next-key: read key file: "));

  // Another process holds the tree: fails at once, nothing written.
  {
    // The lock lasts as long as this object, so the inner block decides when the tree is free
    // again. The rotation inside goes through RunProgram to compete for the lock from another
    // process.
    auto held = lockTree(dir.str("tree"));
    ASSERT_TRUE(held.has_value()) << held.error().text();
    Outcome busy = RunProgram(
        "rotate-key --key " + dir.str("k1") + " --next-key " + dir.str("k2") + " --out " + dir.str("tree"), dir);
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.err, "corvanthiel-publish: the release tree " + dir.str("tree") +
                            " is in use: another publish holds its lock (" + dir.str("tree/.publish.lock") +
                            "); try again once it has finished\n");
    EXPECT_FALSE(std::filesystem::exists(dir.str("tree/keys/2.json")));
  }
  // The same rotation now succeeds because the block above has ended and released the lock. It
  // gets number 2, which shows that the four refused attempts used up no statement number.
  Outcome next = RunArgs({"rotate-key", "--key", dir.str("k1"), "--next-key", dir.str("k2"), "--out", dir.str("tree")});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_THAT(next.out, HasSubstr("wrote key rotation statement 2 -> " + dir.str("tree/keys/2.json")));
  EXPECT_THAT(next.out, HasSubstr("; no channel reset\n"));
}

// Feeds bad command lines to the parser and expects status 2, a message naming the mistake, and
// nothing on stdout. The file names are bare placeholders such as g, k and o, so each mistake has
// to be found before any of them is opened.
TEST(CommandLine, MalformedCommandLinesExitWithTwo) {
  // A complete, well-formed publish command that the cases copy and spoil in one place. They
  // address it by position: 0 is the command, 6 the channel and 8 the sequence, so inserting an
  // element here shifts those indexes.
  const std::vector<std::string> full = {"publish",    "--game", "g",     "--version", "1",     "--channel", "stable",
                                         "--sequence", "1",      "--key", "k",         "--out", "o"};
  // One bad command line, with a label for failure reports and a piece of text that stderr must
  // contain. Cases built from the full command use a lambda called on the spot, which edits its
  // own copy and leaves the shared one intact.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {"nothing", {}, "usage:"},
      {"unknown command", {"sign"}, "unknown command \"sign\""},
      {"keygen without --out", {"keygen"}, "keygen needs --out"},
      {"flag without value", {"keygen", "--out"}, "flag --out needs a value"},
      {"unknown flag", {"keygen", "--out", "x", "--force", "1"}, "unknown flag --force"},
      {"stray argument", {"keygen", "x"}, "unexpected argument \"x\""},
      {"missing --key",
       {"publish", "--game", "g", "--version", "1", "--channel", "stable", "--sequence", "1", "--out", "o"},
       "publish needs --key"},
      {"sequence not a number",
       [&] {
         auto a = full;
         // Starts with digits on purpose: the whole value must be a number, so reading 12 and
         // ignoring the x would be wrong.
         a[8] = "12x";
         return a;
       }(),
       "--sequence must be a whole number"},
      {"level not a number",
       [&] {
         auto a = full;
         a.insert(a.end(), {"--level", "high"});
         return a;
       }(),
       "--level must be a whole number"},
      {"flag twice",
       [&] {
         auto a = full;
         // The full command already has --out o, so this adds a second value. It must be an error
         // rather than letting the last one win.
         a.insert(a.end(), {"--out", "p"});
         return a;
       }(),
       "flag --out given twice"},
      {"level out of range",
       [&] {
         auto a = full;
         // 30 is a proper number, so it passes the check that the high case fails and reaches the
         // range check of 1 to 22.
         a.insert(a.end(), {"--level", "30"});
         return a;
       }(),
       "compression level 30 is outside 1..22"},
      {"no workers",
       [&] {
         auto a = full;
         a.insert(a.end(), {"--jobs", "0"});
         return a;
       }(),
       "--jobs must be at least 1"},
      {"unknown channel",
       [&] {
         auto a = full;
         a[6] = "nightly";
         return a;
       }(),
       "channel \"nightly\" is not \"stable\" or \"beta\""},
      {"sequence zero",
       [&] {
         auto a = full;
         a[8] = "0";
         return a;
       }(),
       "sequence must be greater than 0"},
      {"switch with a value",
       [&] {
         auto a = full;
         // A switch takes no value in either spelling, so even =yes is refused instead of being
         // read as on.
         a.push_back("--replace-version=yes");
         return a;
       }(),
       "flag --replace-version takes no value"},
      {"jump switch with a value",
       [&] {
         auto a = full;
         a.push_back("--allow-sequence-jump=1");
         return a;
       }(),
       "flag --allow-sequence-jump takes no value"},
      {"publish-launcher without --exe",
       {"publish-launcher", "--version", "1", "--sequence", "1", "--key", "k", "--out", "o"},
       "publish-launcher needs --exe"},
      {"publish-launcher takes no game",
       {"publish-launcher", "--exe", "l.exe", "--game", "g", "--version", "1", "--sequence", "1", "--key", "k", "--out",
        "o"},
       "unknown flag --game"},
      {"publish-launcher takes no channel",
       {"publish-launcher", "--exe", "l.exe", "--channel", "stable", "--version", "1", "--sequence", "1", "--key", "k",
        "--out", "o"},
       "unknown flag --channel"},
      {"publish-launcher sequence zero",
       {"publish-launcher", "--exe", "l.exe", "--version", "1", "--sequence", "0", "--key", "k", "--out", "o"},
       "sequence must be greater than 0"},
      {"the launcher channel through publish",
       [&] {
         auto a = full;
         // launcher is a real channel, unlike nightly above, so it gets its own message that
         // points to the command that publishes it.
         a[6] = "launcher";
         return a;
       }(),
       "the launcher channel is published with publish-launcher --exe <file>"},
      {"unknown chunking",
       [&] {
         auto a = full;
         a.insert(a.end(), {"--chunking", "rabin"});
         return a;
       }(),
       "--chunking must be content or fixed, not \"rabin\""},
      {"chunking without a value",
       [&] {
         auto a = full;
         // --chunking is the last word here, so there is nothing after it to take as its value.
         a.push_back("--chunking");
         return a;
       }(),
       "flag --chunking needs a value"},
      {"plan without --game",
       {"plan", "--version", "1", "--channel", "stable", "--sequence", "1", "--key", "k", "--out", "o"},
       "plan needs --game"},
      {"plan with a bad sequence",
       [&] {
         auto a = full;
         a[0] = "plan";
         // -3 must be read as the value of --sequence, not as a flag, and it is a whole number.
         // The error is therefore the one for the range, the same as for 0.
         a[8] = "-3";
         return a;
       }(),
       "sequence must be greater than 0"},
      {"plan of the launcher channel",
       [&] {
         auto a = full;
         a[0] = "plan";
         a[6] = "launcher";
         return a;
       }(),
       "the launcher channel is published with publish-launcher --exe <file>"},
      {"rotate-key without --next-key", {"rotate-key", "--key", "k", "--out", "o"}, "rotate-key needs --next-key"},
      {"reset without a sequence",
       {"rotate-key", "--key", "k", "--next-key", "n", "--out", "o", "--reset", "stable"},
       "--reset takes <channel>=<sequence>, as in stable=12, not \"stable\""},
      {"reset without a channel",
       {"rotate-key", "--key", "k", "--next-key", "n", "--out", "o", "--reset", "=4"},
       "--reset takes <channel>=<sequence>, as in stable=12, not \"=4\""},
      {"reset of an unknown channel",
       {"rotate-key", "--key", "k", "--next-key", "n", "--out", "o", "--reset=nightly=3"},
       "--reset: cannot reset channel \"nightly\": the channels are \"stable\", \"beta\" and \"launcher\""},
      {"negative reset",
       {"rotate-key", "--key", "k", "--next-key", "n", "--out", "o", "--reset", "beta=-1"},
       "--reset: the reset of the beta channel must be 0 or more, not -1"},
      {"reset not a number",
       {"rotate-key", "--key", "k", "--next-key", "n", "--out", "o", "--reset", "beta=1e3"},
       "--reset beta=1e3: the sequence must be a whole number"},
      {"reset of one channel twice",
       {"rotate-key", "--key", "k", "--next-key", "n", "--out", "o", "--reset", "beta=1", "--reset", "beta=2"},
       "--reset names the beta channel twice"},
      {"rotate-key key twice",
       {"rotate-key", "--key", "k", "--key", "k2", "--next-key", "n", "--out", "o"},
       "flag --key given twice"},
      {"jump switch twice",
       [&] {
         auto a = full;
         // Repeating a switch could not change its meaning, yet it is refused like a repeated flag
         // with a value.
         a.insert(a.end(), {"--allow-sequence-jump", "--allow-sequence-jump"});
         return a;
       }(),
       "flag --allow-sequence-jump given twice"},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message; without it a failed check would show only the line
    // shared by the whole table.
    SCOPED_TRACE(c.name);
    Outcome r = RunArgs(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.want));
    EXPECT_TRUE(r.out.empty());
  }
}

// Covers commands that are well formed but cannot be carried out, which exit with 1 rather than 2.
TEST(CommandLine, FailuresExitWithOne) {
  TempDir dir;
  WriteFile(dir.str("bad.key"), "not a key\n");
  WriteFile(dir.str("game/Corvanthiel.exe"), "exe");
  Outcome r = RunArgs({"publish", "--game", dir.str("game"), "--version", "1", "--channel", "stable", "--sequence", "1",
                       "--key", dir.str("bad.key"), "--out", dir.str("tree")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("malformed key file"));

  // A publication that fails writes no envelope.
  WriteFile(dir.str("tree/chunks"), "a file where the chunk directory belongs");
  // With a valid key the next publish gets past the key check that stopped the first one, so the
  // file sitting at tree/chunks is what makes it fail.
  Outcome k = RunArgs({"keygen", "--out", dir.str("good.key")});
  ASSERT_EQ(k.status, 0) << k.err;
  r = RunArgs({"publish", "--game", dir.str("game"), "--version", "1", "--channel", "stable", "--sequence", "1",
               "--key", dir.str("good.key"), "--out", dir.str("tree")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("corvanthiel-publish: "));
  // Launchers follow latest.json, so it must not appear for a release whose chunks could not be
  // stored.
  EXPECT_FALSE(std::filesystem::exists(dir.str("tree/stable/latest.json")));
}

// A publish command line for the tree in `dir` (key dir/release.key, game
// dir/game) with the given version, sequence and extra flags.
std::vector<std::string> PublishArgs(const TempDir& dir, const std::string& version, std::int64_t sequence,
                                     std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"publish",
                                   "--game",
                                   dir.str("game"),
                                   "--version",
                                   version,
                                   "--channel",
                                   "stable",
                                   "--sequence",
                                   std::to_string(sequence),
                                   "--key",
                                   dir.str("release.key"),
                                   "--out",
                                   dir.str("tree"),
                                   "--level",
                                   "1"};
  // The extra flags go after the fixed ones and must not repeat any of them, because the parser
  // rejects a flag given twice. To use another level, for example, the list above has to change.
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

TEST(CommandLine, ASecondPublishIntoTheTreeFailsAtOnce) {
  TempDir dir;
  ASSERT_EQ(RunArgs({"keygen", "--out", dir.str("release.key")}).status, 0);
  WriteFile(dir.str("game/Corvanthiel.exe"), SomeBytes(3000, 5));
  ASSERT_EQ(RunArgs(PublishArgs(dir, "1", 1)).status, 0);
  // Kept to compare byte for byte after the refused publish, which must not touch the current
  // release.
  const base::Bytes latest = ReadBytes(dir.str("tree/stable/latest.json"));

  // This process holds the lock; the program is another process.
  std::string arguments;
  // Each argument is wrapped in single quotes because RunProgram hands the text to a shell, giving
  // 'publish' '--game' and so on. An argument that itself contains a single quote would break
  // this.
  for (const auto& a : PublishArgs(dir, "2", 2)) arguments += " '" + a + "'";
  {
    // The block limits how long the lock is held: the first run must fail while it exists, and the
    // identical run after the block must succeed.
    auto held = lockTree(dir.str("tree"));
    ASSERT_TRUE(held.has_value()) << held.error().text();
    Outcome p = RunProgram(arguments, dir);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "corvanthiel-publish: the release tree " + (dir.str("tree")) +
                         " is in use: another publish holds its lock (" + (dir.str("tree/.publish.lock")) +
                         "); try again once it has finished\n");
    EXPECT_TRUE(p.out.empty());
    EXPECT_EQ(ReadBytes(dir.str("tree/stable/latest.json")), latest);
    EXPECT_FALSE(std::filesystem::exists(dir.str("tree/stable/2.json")));
  }
  // Repeats exactly the same arguments. Version 2 and sequence 2 are still free because the
  // refused run published nothing.
  Outcome p = RunProgram(arguments, dir);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_THAT(p.out, HasSubstr("published 2 on stable with sequence 2"));
  // A finished publish leaves no lock file behind in the tree.
  EXPECT_FALSE(std::filesystem::exists(dir.str("tree/.publish.lock")));
}

TEST(CommandLine, ASequenceJumpNeedsTheFlag) {
  TempDir dir;
  ASSERT_EQ(RunArgs({"keygen", "--out", dir.str("release.key")}).status, 0);
  WriteFile(dir.str("game/Corvanthiel.exe"), SomeBytes(3000, 5));
  // The first release starts at 7, so the limit tested below is measured from a published number
  // and not from zero.
  ASSERT_EQ(RunArgs(PublishArgs(dir, "1", 7)).status, 0);

  // This is the largest signed 64-bit value. It parses as a whole number, so the refusal comes
  // from the distance to 7; accepting it by mistake would leave no greater number for a later
  // release.
  Outcome r = RunArgs(PublishArgs(dir, "2", 9223372036854775807));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("sequence 9223372036854775807 is more than 1000000 above 7, the sequence of the "
                               "release published on the stable channel"));
  EXPECT_THAT(r.err, HasSubstr("Pass --allow-sequence-jump if this is what you mean"));
  EXPECT_TRUE(r.out.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.str("tree/stable/2.json")));

  // Exactly at the limit: 1000007 - 7 = 1000000, and only more than that is refused. Version 2 can
  // be used again because the refused run wrote no 2.json.
  r = RunArgs(PublishArgs(dir, "2", 1'000'007));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("published 2 on stable with sequence 1000007"));
  // The distance now counts from the previous release: 5000000 - 1000007 = 3999993, which is over
  // the limit and passes only with the flag.
  r = RunArgs(PublishArgs(dir, "3", 5'000'000, {"--allow-sequence-jump"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("published 3 on stable with sequence 5000000"));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(CommandLine, ReplacingAVersionWarnsThatTheReplacedBuildCannotBeRolledBackTo) {
  TempDir dir;
  ASSERT_EQ(RunArgs({"keygen", "--out", dir.str("release.key")}).status, 0);
  WriteFile(dir.str("game/Corvanthiel.exe"), SomeBytes(3000, 5));
  ASSERT_EQ(RunArgs(PublishArgs(dir, "1.0.0", 1)).status, 0);

  // Same size, different seed, so the version keeps its label while its content changes. The
  // sequence below rises to 2, which leaves the reused label as the only reason to refuse.
  WriteFile(dir.str("game/Corvanthiel.exe"), SomeBytes(3000, 6));
  Outcome refused = RunArgs(PublishArgs(dir, "1.0.0", 2));
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("pass --replace-version to replace it"));

  // Sequence 2 is still free after the refusal. The replacement succeeds with status 0, and its
  // warning goes to stderr, so stdout keeps only the normal report.
  Outcome replaced = RunArgs(PublishArgs(dir, "1.0.0", 2, {"--replace-version"}));
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.err,
            "corvanthiel-publish: warning: replaced version 1.0.0 on the stable channel, which had "
            "other content (" +
                (dir.str("tree/stable/1.0.0.json")) +
                "); the replaced build can no longer be rolled back to: launchers that have it "
                "installed take this build for a rebuild of the same release\n");
  EXPECT_THAT(replaced.out, HasSubstr("published 1.0.0 on stable with sequence 2"));

  // The flag without anything to replace: the same content, or a new label.
  for (const auto& [version, sequence] : {std::pair{"1.0.0", 3}, std::pair{"1.0.1", 4}}) {
    SCOPED_TRACE(version);
    // The game folder still holds the content that replaced 1.0.0, so publishing 1.0.0 again
    // changes nothing, and 1.0.1 is a label not seen before. Both publish normally and only warn
    // that the flag had no effect.
    Outcome r = RunArgs(PublishArgs(dir, version, sequence, {"--replace-version"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, std::string("corvanthiel-publish: warning: --replace-version had nothing to replace: version ") +
                         version + " was not published on the stable channel with other content\n");
  }
  // Without the flag, no warning.
  Outcome plain = RunArgs(PublishArgs(dir, "1.0.2", 5));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(plain.err.empty()) << plain.err;
}

// Help must win wherever it stands on the command line, even when required flags are missing, as
// in publish --game g --help. It goes to stdout with status 0, unlike the usage text of an empty
// command line, which goes to stderr with 2.
TEST(CommandLine, HelpPrintsTheUsageAndSucceeds) {
  const std::vector<std::vector<std::string>> asks = {
      {"--help"},
      {"-h"},
      {"help"},
      {"publish", "--help"},
      {"publish", "-h"},
      {"publish", "--game", "g", "--help"},
      {"keygen", "--help"},
      {"keygen", "--out", "k", "-h"},
      {"publish-launcher", "--help"},
      {"rotate-key", "--key", "k", "-h"},
  };
  for (const auto& args : asks) {
    // Prints the argument list itself as the label, since these cases have no names.
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome r = RunArgs(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("usage:"));
    EXPECT_THAT(r.out, HasSubstr("--level <1-22>         Zstandard compression level of new chunks (default: 19)"));
    EXPECT_THAT(r.out, HasSubstr("[--allow-sequence-jump]"));
    // The expected text includes the line break and the indentation of the usage text, so
    // rewrapping that paragraph means changing this check and the next one.
    EXPECT_THAT(r.out, HasSubstr("at most\n                         1000000 above it"));
    EXPECT_THAT(r.out, HasSubstr("The replaced build can no longer be\n                         rolled back to"));
    EXPECT_THAT(r.out, HasSubstr("<release tree>/.publish.lock"));
    EXPECT_THAT(r.out, HasSubstr("corvanthiel-publish publish-launcher --exe <launcher .exe> --version <version>\n"));
    EXPECT_THAT(r.out, HasSubstr("corvanthiel-publish rotate-key --key <current private key file> --next-key <next "
                                 "private key file>\n"));
    EXPECT_THAT(r.out, HasSubstr("[--reset <channel>=<sequence>]..."));
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  // One case is keygen --out k -h, which must print help without creating a key. The name is
  // relative, so the check looks in the working directory of the test process.
  EXPECT_FALSE(std::filesystem::exists("k"));
}

TEST(CommandLine, ProgressOnlyOnATerminal) {
  TempDir dir;
  Outcome k = RunArgs({"keygen", "--out", dir.str("release.key")});
  ASSERT_EQ(k.status, 0) << k.err;
  WriteFile(dir.str("game/Corvanthiel.exe"), SomeBytes(3000, 5));
  // Together with the executable this makes 9003000 bytes, shown as 9.0 MB when a megabyte is
  // 1000000 bytes. Counting in units of 1048576 would show 8.6 and fail the patterns below.
  WriteFile(dir.str("game/data.pak"), SomeBytes(9'000'000, 6));
  const std::vector<std::string> args = {"publish",
                                         "--game",
                                         dir.str("game"),
                                         "--version",
                                         "1",
                                         "--channel",
                                         "stable",
                                         "--sequence",
                                         "1",
                                         "--key",
                                         dir.str("release.key"),
                                         "--out",
                                         dir.str("tree"),
                                         "--level",
                                         "1"};
  std::ostringstream out, err;
  // The fourth argument switches progress on by hand, as a string stream is no terminal. RunArgs
  // leaves it out, so this test calls RunCommandLine directly.
  ASSERT_EQ(RunCommandLine(args, out, err, true), 0) << err.str();
  // One line rewritten in place, ending at 100 % with a line break.
  EXPECT_THAT(err.str(), MatchesRegex("(\rcompressing chunks: +[0-9]+% \\([0-9.]+ of 9\\.0 MB\\)\x1b\\[K)+\n"));
  // Each update starts with a carriage return to go back to the start of the line and ends with
  // the escape sequence that clears the rest, so a shorter text leaves no remains of a longer one.
  // The line break comes only after the last update.
  EXPECT_THAT(err.str(), HasSubstr("\rcompressing chunks: 100% (9.0 of 9.0 MB)\x1b[K\n"));

  // The real program with its error stream in a file: no progress at all.
  Outcome p = RunProgram("publish --game " + (dir.str("game")) + " --version 2 --channel stable --sequence 2 --key " +
                             (dir.str("release.key")) + " --out " + (dir.str("tree")) + " --level 1",
                         dir);
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_TRUE(p.err.empty()) << p.err;
}

// Checks that plan predicts what publish then does, without changing the tree. It alternates the
// two commands, so each plan is compared with the release made from the same game folder.
TEST(CommandLine, PlanPrintsThePatchAndWritesNothing) {
  TempDir dir;
  const std::string key = dir.str("release.key"), tree = dir.str("tree");
  Outcome k = RunProgram("keygen --out " + key, dir);
  ASSERT_EQ(k.status, 0) << k.err;
  const auto publicKey = base::HexDecode(k.out.substr(0, 64));
  ASSERT_TRUE(publicKey.has_value());
  // 12 MiB of generated data, large enough to be cut into many chunks, so that a small change can
  // leave most of them as they were.
  base::Bytes pak = SomeBytes(12 << 20, 41);
  WriteFile(dir.str("game/Corvanthiel.exe"), SomeBytes(3000, 40));
  WriteFile(dir.str("game/data/world.pak"), pak);
  // Builds the same command line for plan and publish, so only the first word differs between
  // them. The version follows the sequence: sequence 2 gives version 1.2.
  auto args = [&](const std::string& command, int sequence, const std::string& extra = "") {
    return command + " --game " + dir.str("game") + " --version 1." + std::to_string(sequence) +
           " --channel stable --sequence " + std::to_string(sequence) + " --key " + key + " --out " + tree +
           " --level 1 " + extra;
  };

  // Before anything is published: a full install, and no tree is made.
  Outcome first = RunProgram(args("plan", 1), dir);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("plan (nothing written): 1.1 on stable with sequence 1, content chunking: 2 files"));
  EXPECT_THAT(first.out, HasSubstr("players download: the first release on the stable channel, a full install"));
  EXPECT_FALSE(std::filesystem::exists(tree));

  Outcome published = RunProgram(args("publish", 1), dir);
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_THAT(published.out, HasSubstr("players download: the first release on the stable channel, a full install"));
  // Taken after the first release, as the reference for showing that the next plan changed
  // nothing.
  const auto before = testutil::TreeContents(tree);

  // 64 KiB inserted in the middle of the pak.
  const base::Bytes inserted = SomeBytes(64 << 10, 42);
  // Inserts 65536 bytes at offset 6 MiB, so the whole second half of the file moves. Cuts that
  // depend on content can fall at the same data again after the insertion, while cuts at fixed
  // offsets could not.
  pak.insert(pak.begin() + (6 << 20), inserted.begin(), inserted.end());
  WriteFile(dir.str("game/data/world.pak"), pak);
  Outcome plan = RunProgram(args("plan", 2), dir);
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_THAT(plan.out, HasSubstr("players download: from 1.1 (sequence 1), "));
  // Nothing written, nothing locked: the tree is as the publication left it.
  EXPECT_TRUE(testutil::TreeContents(tree) == before);
  EXPECT_FALSE(std::filesystem::exists(tree + "/" + std::string(kTreeLockFile)));

  // The plan's figures are the publication's.
  Outcome second = RunProgram(args("publish", 2), dir);
  ASSERT_EQ(second.status, 0) << second.err;
  // Compares from this label to the end of the output, because the text before it differs: a plan
  // says that nothing was written. If the label were absent, find would return npos and substr
  // would throw.
  const auto patchLine = [](const std::string& out) { return out.substr(out.find("players download:")); };
  EXPECT_EQ(patchLine(plan.out), patchLine(second.out));

  // What the manifests say the player downloads: the new chunks, a share of
  // the whole.
  auto chunksOf = [&](const std::string& version) {
    // Keyed by digest, so a chunk used several times, within a file or across files, counts once,
    // just as it needs to be downloaded only once.
    std::map<std::string, std::int64_t> chunks;
    auto m = updater::Verify(ReadBytes(tree + "/stable/" + version + ".json"), *publicKey);
    EXPECT_TRUE(m.has_value());
    // ASSERT_TRUE cannot be used in a lambda that returns a value, so a manifest that fails to
    // verify is reported above and yields an empty map here.
    if (!m) return chunks;
    for (const auto& f : m->Files) {
      for (const auto& c : f.Chunks) chunks[c.SHA256] = c.CompressedSize;
    }
    return chunks;
  };
  const auto old = chunksOf("1.1"), now = chunksOf("1.2");
  std::int64_t count = 0, bytes = 0, full = 0;
  for (const auto& [digest, size] : now) {
    full += size;
    // A chunk listed in 1.2 but not in 1.1 is one that a player on 1.1 has to fetch. Counting them
    // from the manifests gives figures independent of the report being checked.
    if (!old.contains(digest)) {
      ++count;
      bytes += size;
    }
  }
  // Guards the next check, which a count of 0 would pass although the inserted data must produce
  // at least one new chunk.
  ASSERT_GT(count, 0);
  // Most of the release must be reused: with 20 chunks, for example, at most 9 may be new.
  EXPECT_LT(count, static_cast<std::int64_t>(now.size()) / 2);
  EXPECT_THAT(second.out,
              HasSubstr("players download: from 1.1 (sequence 1), " + std::to_string(count) + " of " +
                        std::to_string(now.size()) + " chunks, " + std::to_string(bytes) + " compressed bytes"));

  // A plan that would fail fails as the publication would, and writes nothing.
  Outcome stale = RunProgram(args("plan", 2), dir);
  // Sequence 2 was free when it was first planned, but the publish in between has taken it, so the
  // same plan now fails.
  EXPECT_EQ(stale.status, 1);
  EXPECT_THAT(stale.err, HasSubstr("sequence 2 is not greater than 2"));
  // The same with fixed cuts: the pak's four chunks are new, the
  // executable's is not.
  Outcome fixed = RunProgram(args("plan", 3, "--chunking fixed"), dir);
  ASSERT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_THAT(fixed.out, HasSubstr("fixed chunking"));
  // The game has not changed since 1.2, so the four new chunks come only from cutting the pak
  // elsewhere. The 3000-byte executable is a single chunk either way and keeps its digest, which
  // makes 4 of 5.
  EXPECT_THAT(fixed.out, HasSubstr("players download: from 1.2 (sequence 2), 4 of 5 chunks"));
  EXPECT_FALSE(std::filesystem::exists(tree + "/stable/1.3.json"));
}

}  // namespace
}  // namespace publish
