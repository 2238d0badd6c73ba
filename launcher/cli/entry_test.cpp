/*
 * Drives the command line's entry in process and checks exit status, standard output and error
 * output against exact text. Most tests build a fixture over a temporary directory, replace one
 * engine operation with a lambda, and call its run(), which wires the fixture into the entry's
 * hooks and captures both streams. The fixture outlives its runs, so counters and recorded windows
 * accumulate from one run to the next, and a changed setting takes effect at the next run. Two
 * tests wire hooks by hand where the fixture's own cannot produce the failure. The last tests call
 * the plain progress formatter and printer directly.
 */
#include "launcher/cli/entry.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_text.h"
#include "base/out_of_memory.h"
#include "launcher/actions/release_config.h"
#include "launcher/test_support.h"
#include "launcher/window/open_window.h"
#include "testsupport/temp_dir.h"

namespace launcher {
namespace {

using testsupport::TempDir;
using testutil::snapshot;
using testutil::stateJSON;

// Reaches the launcher as --public-key through loopbackArgs(), so the tests do not depend on a key
// built into the binary.
const std::string kKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

// The two streams are kept apart so that a test can also assert that one of them stayed silent,
// which is what a reader of the JSON output relies on.
struct outcome {
  int status;
  std::string out, err;
};

// An entry whose executable sits in `exeDir`, whose window records what it
// was opened with, and whose engine is `ops`.
struct fixture {
  // Becomes the installation root when a run passes no --install-dir, because the root is then
  // derived from the executable's path.
  std::string exeDir;
  operations ops;
  // Grows by one entry for each window opened and is not cleared between runs.
  std::vector<options> windows;
  base::Result<> windowResult;
  std::function<int()> terminalWidth;  // empty: the error stream is no terminal
  bool ansi = true;
  std::function<void()> interrupt;  // set while the action's interrupt watch is held
  // Counts the watches ever installed, not those still held; `interrupt` tells whether one is held
  // now.
  int watches = 0;
  int healthy = 0;  // calls of the healthy-start hook

  // The client factory hands out a null pointer, so a configuration can be built without an HTTP
  // client. Tests that go on to an operation which would need one replace that operation.
  fixture(std::string dir) : exeDir(std::move(dir)) {
    ops.config = [](const options& o) {
      return configWith(o, {"", ""}, [](std::chrono::seconds) { return std::shared_ptr<updater::HttpClient>(); });
    };
  }

  // Builds fresh hooks and streams for each call, so terminalWidth and ansi are read anew while
  // the counters carry on. The hooks capture `this`, and none of them is used after launcher::run
  // returns.
  outcome run(std::vector<std::string> args) {
    entryHooks hooks;
    hooks.locate = [this]() -> base::Result<std::string> {
      // Going through u8string makes the path constructor read the bytes as UTF-8; a plain
      // std::string would be read in the native narrow encoding, which on Windows may be another
      // one.
      return testutil::utf8(std::filesystem::path(std::u8string(exeDir.begin(), exeDir.end())) /
                            "CorvanthielLauncher.exe");
    };
    hooks.openWindow = [this](const options& o) {
      windows.push_back(o);
      return windowResult;
    };
    hooks.ops = &ops;
    hooks.terminalWidth = terminalWidth;
    hooks.ansiTerminal = ansi;
    hooks.healthy = [this] { ++healthy; };
    hooks.interrupts = [this](std::function<void()> onInterrupt) {
      ++watches;
      interrupt = std::move(onInterrupt);
      // A shared_ptr built from nullptr with a deleter still owns a control block, so the deleter
      // runs when the last copy goes. That is how releasing the watch clears `interrupt`, whose
      // callback refers to locals of the running action and must not be called later.
      return std::shared_ptr<void>(nullptr, [this](void*) { interrupt = nullptr; });
    };
    std::ostringstream out, err;
    int status = launcher::run(args, out, err, hooks);
    return {status, out.str(), err.str()};
  }
};

// Settings that let configuration succeed, so that a run gets as far as its operation. Runs that
// should fail earlier, or that open the window, leave them out.
std::vector<std::string> loopbackArgs() {
  return {"--allow-loopback-test", "--server=http://127.0.0.1:9", "--public-key=" + kKey};
}

// Lets a test put its own flags before the shared ones. The left operand has to be spelled as a
// vector at the call, since a braced list cannot be an operand of +.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Run, MalformedCommandLineExitsTwo) {
  TempDir dir;
  fixture f(dir.str());
  // The valid action before the bad flag must not run: parsing ends the run before the root is
  // resolved. The message names the flag with one dash, however many were typed, and the usage
  // listing follows it.
  auto o = f.run({"--action=check", "--nope"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("flag provided but not defined: -nope\n")) << o.err;
  EXPECT_NE(o.err.find("-allow-loopback-test"), std::string::npos);
}

TEST(Run, HelpExitsZero) {
  TempDir dir;
  fixture f(dir.str());
  auto o = f.run({"-help"});
  EXPECT_EQ(o.status, 0);
  // The listing goes to the error stream even when it was asked for; only the status tells help
  // from a malformed command line.
  EXPECT_NE(o.err.find("Usage of CorvanthielLauncher:"), std::string::npos);
  EXPECT_TRUE(f.windows.empty());
}

TEST(Run, NoActionOpensTheWindowWithSettledOptions) {
  TempDir dir;
  dir.write("current.json", stateJSON("2.0.0", "beta"));
  fixture f(dir.str());
  // No --channel is given, so "beta" can only come from current.json under the root, and the
  // window must receive it already filled in.
  auto o = f.run({"--resume-update"});
  EXPECT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(f.windows.size(), 1u);
  EXPECT_EQ(f.windows[0].root, dir.str());
  EXPECT_EQ(f.windows[0].channel, "beta");
  EXPECT_TRUE(f.windows[0].startUpdate);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
}

TEST(Run, WindowFailureIsFatal) {
  TempDir dir;
  fixture f(dir.str());
  f.windowResult = base::Fail("this build has no launcher window; run with --action=<...>");
  auto o = f.run({});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "this build has no launcher window; run with --action=<...>\n");

  o = f.run({"--json"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, R"({"status":"error","current":"","latest":"","channel":"stable",)"
                   R"("message":"this build has no launcher window; run with --action=\u003c...\u003e"})"
                   "\n");
  EXPECT_EQ(o.err, "");
}

#ifndef _WIN32
// The native build has no window at all; the Windows build's window is
// tested from outside (tests/window_test.py).
TEST(Run, ThePlatformWindowNamesTheActionFlag) {
  auto st = openWindow(options{});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("--action="), std::string::npos) << st.error().text();
}
#endif

// A start is healthy once the command line has run to its outcome: after the
// action's result or failure, after the usage listing; the window marks its
// own start when it shows.
TEST(Run, TheOutcomeMarksTheStartHealthy) {
  TempDir dir;
  fixture f(dir.str());
  // Starts at -1 so that an operation that never ran cannot pass for one that saw a count of 0.
  int healthyWhileRunning = -1;
  f.ops.clean = [&](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
    healthyWhileRunning = f.healthy;
    return updater::Cleanup{};
  };
  EXPECT_EQ(f.run(std::vector<std::string>{"--action=cleanup"} + loopbackArgs()).status, 0);
  EXPECT_EQ(healthyWhileRunning, 0);
  EXPECT_EQ(f.healthy, 1);
  // A failed action counts as healthy too: the hook runs after the operation returns, before its
  // result is looked at.
  EXPECT_EQ(f.run(std::vector<std::string>{"--action=Check"} + loopbackArgs()).status, 1);
  EXPECT_EQ(f.healthy, 2);
  EXPECT_EQ(f.run({"-help"}).status, 0);
  EXPECT_EQ(f.healthy, 3);
  EXPECT_EQ(f.run({}).status, 0);
  EXPECT_EQ(f.windows.size(), 1u);
  EXPECT_EQ(f.healthy, 3);
}

TEST(Run, UnknownActionFailsWithExitOne) {
  TempDir dir;
  fixture f(dir.str());
  auto o = f.run(std::vector<std::string>{"--action=Check"} + loopbackArgs());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "unknown action \"Check\"\n");
}

TEST(Run, AFailureTextIsCutWhereItIsPrintedAndRecorded) {
  TempDir dir;
  fixture f(dir.str());
  f.ops.update = [](const base::Context&, const progressCallback&,
                    const updater::Config&) -> base::Result<updater::State> {
    return base::Fail("update: " + std::string(100'000, 'x'));
  };
  const std::string marker = "... (cut: 100008 bytes in all)";
  // The marker counts towards the limit: 8 bytes of "update: ", the x's, and the 30-byte marker
  // add up to exactly kMaxErrorText. The total it names is 8 + 100000 = 100008. The line break
  // comes on top of the limit.
  const std::string cut = "update: " + std::string(base::kMaxErrorText - marker.size() - 8, 'x') + marker;
  auto o = f.run(std::vector<std::string>{"--action=update"} + loopbackArgs());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, cut + "\n");
  o = f.run(std::vector<std::string>{"--action=update", "--json"} + loopbackArgs());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, R"({"status":"error","current":"","latest":"","channel":"stable","message":")" + cut + "\"}\n");
}

TEST(Run, JsonLaunchOnAnEmptyInstallation) {
  TempDir dir;
  // The executable's directory is deliberately useless, so the run can only find the installation
  // through --install-dir.
  fixture f("/unused");
  auto o = f.run(std::vector<std::string>{"--json", "--action=launch", "--install-dir=" + dir.str()} + loopbackArgs());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "");
  const std::string prefix = R"({"status":"error","current":"","latest":"","channel":"stable","message":")";
  EXPECT_TRUE(o.out.starts_with(prefix)) << o.out;
  EXPECT_NE(o.out.find("current.json"), std::string::npos) << o.out;
  EXPECT_TRUE(o.out.ends_with("\"}\n")) << o.out;
  // The first line break is also the last byte, so the record is a single line even though its
  // message comes from a file error.
  EXPECT_EQ(o.out.find('\n'), o.out.size() - 1);
}

TEST(Run, ConfigurationFailureRecordCarriesTheGivenChannel) {
  TempDir dir;
  fixture f(dir.str());
  auto o = f.run({"--json", "--action=update", "--channel=Stable"});
  EXPECT_EQ(o.status, 1);
  // The rejected channel is echoed as typed. The run also lacks server settings, so this shows
  // that the channel is checked before the release key.
  EXPECT_EQ(o.out, R"({"status":"error","current":"","latest":"","channel":"Stable","message":"choose stable or beta"})"
                   "\n");
  // Without server settings this build refuses to configure any operation.
  o = f.run({"--action=update"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "launcher has no valid release public key; build it with the approved release configuration\n");
}

TEST(Run, RootFailureRecordCarriesTheChannelFlag) {
  TempDir dir;
  fixture f(dir.str());
  // Bypasses fixture::run, whose locate hook returns a path under exeDir, to supply a relative
  // one. The hooks left empty here are optional to the entry.
  auto withRelativeExe = [&](std::vector<std::string> args) {
    entryHooks hooks;
    hooks.locate = [] { return base::Result<std::string>("CorvanthielLauncher.exe"); };
    hooks.openWindow = [](const options&) { return base::Result<>(); };
    hooks.ops = &f.ops;
    std::ostringstream out, err;
    int status = launcher::run(args, out, err, hooks);
    return outcome{status, out.str(), err.str()};
  };
  auto o = withRelativeExe({"--json", "--action=check"});
  EXPECT_EQ(o.status, 1);
  // The channel is empty, not "stable": it is read from the installation only once the root is
  // known, and here the root is what failed.
  EXPECT_EQ(o.out, R"({"status":"error","current":"","latest":"","channel":"","message":)"
                   R"("installed launcher path is not absolute; supply --install-dir explicitly"})"
                   "\n");
  o = withRelativeExe({"--json", "--channel=beta", "--action=check"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.out.starts_with(R"({"status":"error","current":"","latest":"","channel":"beta",)")) << o.out;
}

TEST(Run, SuccessPrintsTheMessageOrTheRecord) {
  TempDir dir;
  dir.write("current.json", stateJSON("1.4.2", "beta"));
  fixture f(dir.str());
  f.ops.clean = [](const base::Context&, const updater::Config&) -> base::Result<updater::Cleanup> {
    return updater::Cleanup{};
  };
  auto o = f.run(std::vector<std::string>{"--action=cleanup"} + loopbackArgs());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Nothing to clean up.\n");
  EXPECT_EQ(o.err, "");

  o = f.run(std::vector<std::string>{"--action=cleanup", "--json"} + loopbackArgs());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, R"({"status":"ready","current":"1.4.2","latest":"1.4.2","channel":"beta",)"
                   R"("message":"Nothing to clean up."})"
                   "\n");
}

TEST(Run, ProgressGoesToTheErrorStreamOnlyWithoutJson) {
  TempDir dir;
  fixture f(dir.str());
  f.ops.update = [](const base::Context&, const progressCallback& progress,
                    const updater::Config&) -> base::Result<updater::State> {
    // The callback may be empty with --json, and calling an empty std::function throws, so an
    // operation has to test it first.
    if (progress) {
      progress(snapshot("download", "bin/game.pak", 12'500'000, 48'000'000));
      progress(snapshot("complete", "", 48'000'000, 48'000'000));
    }
    updater::State s;
    s.Version = "1.4.2";
    s.Channel = "stable";
    return s;
  };
  auto o = f.run(std::vector<std::string>{"--action=update"} + loopbackArgs());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "download \"bin/game.pak\": 12.5 / 48.0 MB\ncomplete \"\": 48.0 / 48.0 MB\n");
  EXPECT_EQ(o.out, "Corvanthiel 1.4.2 is ready.\n");

  o = f.run(std::vector<std::string>{"--action=update", "--json"} + loopbackArgs());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, R"({"status":"ready","current":"1.4.2","latest":"1.4.2","channel":"stable",)"
                   R"("message":"Corvanthiel 1.4.2 is ready."})"
                   "\n");
}

updater::State installed(std::string version) {
  updater::State s;
  s.Version = std::move(version);
  s.Channel = "stable";
  return s;
}

TEST(Run, OnATerminalProgressIsOneLineRewrittenInPlace) {
  TempDir dir;
  fixture f(dir.str());
  f.ops.update = [](const base::Context&, const progressCallback& progress,
                    const updater::Config&) -> base::Result<updater::State> {
    if (progress) {
      // Three different lines are expected from the four snapshots that follow.
      updater::Progress p = snapshot("install", "data/a.pak", 0, 8'000'000);
      progress(p);
      p.Phase = "download";
      p.Path = std::string(64, 'e');  // a chunk digest: the file stays
      p.DownloadedBytes = p.NetworkBytes = 2'000'000;
      p.VerifiedBytes = 2'000'000;
      p.NetworkBytesPerSecond = 1'000'000;
      progress(p);
      progress(p);  // the same line again is not rewritten
      p.Phase = "complete";
      // The terminal line reaches 100% here while DownloadedBytes stays at 2'000'000, which is why
      // the plain lines at the end of this test still say 2.0 / 8.0 MB for "complete".
      p.VerifiedBytes = 8'000'000;
      p.NetworkBytesPerSecond = 0;
      progress(p);
    }
    return installed("1.4.2");
  };
  f.terminalWidth = [] { return 61; };
  auto o = f.run(std::vector<std::string>{"--action=update"} + loopbackArgs());
  EXPECT_EQ(o.status, 0);
  // 2 of 8 MB is 25%, and the remaining 6 MB at 1.0 MB/s give 0:06. The longest line takes 51
  // columns and fits in 61. The final line break comes from ending the display after the action.
  EXPECT_EQ(o.err,
            "\rInstalling  \"data/a.pak\"  0%\x1b[K"
            "\rDownloading  \"data/a.pak\"  25%  1.0 MB/s  0:06 left\x1b[K"
            "\rDone  \"data/a.pak\"  100%\x1b[K\n");
  EXPECT_EQ(o.out, "Corvanthiel 1.4.2 is ready.\n");

  // A Windows console: spaces up to the width instead of the escape sequence.
  f.ansi = false;
  f.terminalWidth = [] { return 30; };
  o = f.run(std::vector<std::string>{"--action=update"} + loopbackArgs());
  EXPECT_EQ(o.status, 0);
  // Each line is padded to 29 columns, one less than the width. The download line would need 51,
  // or 37 without the path, so both the path and the time left are dropped, leaving 26 and three
  // spaces.
  EXPECT_EQ(o.err,
            "\rInstalling  \"data/a.pak\"  0% "
            "\rDownloading  25%  1.0 MB/s   "
            "\rDone  \"data/a.pak\"  100%     \n");

  // Nothing with json, also on a terminal.
  o = f.run(std::vector<std::string>{"--action=update", "--json"} + loopbackArgs());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");

  // No terminal: the plain lines.
  f.terminalWidth = [] { return 0; };
  o = f.run(std::vector<std::string>{"--action=update"} + loopbackArgs());
  // The plain printer keeps no state: the repeated snapshot is printed again, and the path is the
  // one in the snapshot, digest or not.
  EXPECT_EQ(o.err,
            "install \"data/a.pak\": 0.0 / 8.0 MB\n"
            "download \"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\": 2.0 / 8.0 MB\n"
            "download \"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\": 2.0 / 8.0 MB\n"
            "complete \"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\": 2.0 / 8.0 MB\n");
}

TEST(Run, AnInterruptCancelsTheActionWithStatus130) {
  TempDir dir;
  fixture f(dir.str());
  bool interruptMidway = true;
  f.ops.update = [&](const base::Context& ctx, const progressCallback& progress,
                     const updater::Config&) -> base::Result<updater::State> {
    if (progress) progress(snapshot("download", "data/a.pak", 1, 2));
    if (!interruptMidway) return installed("1.4.2");
    if (!f.interrupt) return base::Fail("no interrupt watch while the action runs");
    // Runs the entry's callback on this thread: it sets the interrupted flag and cancels the
    // context, so the wait below can return and ctx.Err() has an error to wrap.
    f.interrupt();
    ctx.Wait();
    return base::Fail(base::Wrap("download chunk", *ctx.Err()));
  };
  f.terminalWidth = [] { return 60; };
  auto o = f.run(std::vector<std::string>{"--action=install"} + loopbackArgs());
  EXPECT_EQ(o.status, 130);
  EXPECT_EQ(o.out, "");
  // The display is ended before the failure is reported, so the message starts on its own line.
  // The operation's "download chunk" error is replaced by the cancellation text, which names the
  // action as typed, "install", though ops.update did the work.
  EXPECT_EQ(o.err,
            "\rDownloading  \"data/a.pak\"  0%  0 KB/s\x1b[K\n"
            "The install was cancelled. Run the same command again to resume it.\n");
  EXPECT_FALSE(f.interrupt) << "the watch outlived the action";

  o = f.run(std::vector<std::string>{"--action=update", "--json"} + loopbackArgs());
  EXPECT_EQ(o.status, 130);
  EXPECT_EQ(o.out, R"({"status":"error","current":"","latest":"","channel":"stable",)"
                   R"("message":"The update was cancelled. Run the same command again to resume it."})"
                   "\n");
  EXPECT_EQ(o.err, "");

  // Without an interrupt the action ends as usual, and the watch with it.
  interruptMidway = false;
  o = f.run(std::vector<std::string>{"--action=update", "--json"} + loopbackArgs());
  EXPECT_EQ(o.status, 0);
  // One watch for each of the three runs, including the last, which was never interrupted.
  EXPECT_EQ(f.watches, 3);
  EXPECT_FALSE(f.interrupt);
}

TEST(Run, AnAllocationFailureEndsTheActionWithItsRecord) {
  TempDir dir;
  fixture f(dir.str());
  f.ops.update = [](const base::Context&, const progressCallback&,
                    const updater::Config&) -> base::Result<updater::State> { throw std::bad_alloc(); };
  auto o = f.run(std::vector<std::string>{"--action=update", "--json"} + loopbackArgs());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, R"({"status":"error","current":"","latest":"","channel":"stable",)"
                   R"("message":"out of memory: an allocation failed"})"
                   "\n");
  o = f.run(std::vector<std::string>{"--action=update"} + loopbackArgs());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "out of memory: an allocation failed\n");
  // Outside the action too (here the window, which runs on the entry's thread).
  f.windowResult = base::Result<>();
  // Wired by hand because the fixture's window hook can only return a result, not throw. With no
  // --action the run goes to the window, and the handler in run() still knows about --json because
  // the options live outside its try block.
  entryHooks hooks;
  hooks.locate = []() -> base::Result<std::string> { return std::string("/nowhere/CorvanthielLauncher.exe"); };
  hooks.openWindow = [](const options&) -> base::Result<> { throw std::bad_alloc(); };
  hooks.ops = &f.ops;
  std::ostringstream out, err;
  std::vector<std::string> args{"--json", "--install-dir=" + dir.str()};
  EXPECT_EQ(launcher::run(args, out, err, hooks), 1);
  EXPECT_NE(out.str().find(R"("message":"out of memory: an allocation failed")"), std::string::npos) << out.str();
}

TEST(ProgressLine, DecimalMegabytesAndTheQuotedPath) {
  EXPECT_EQ(progressLine("download", "abc", 12'500'000, 48'000'000), "download \"abc\": 12.5 / 48.0 MB\n");
  EXPECT_EQ(progressLine("install", "", 0, 0), "install \"\": 0.0 / 0.0 MB\n");
  // Amounts are rounded, not cut: 0.049999 shows as 0.0 and 1.05 as 1.1.
  EXPECT_EQ(progressLine("verify", "x", 49'999, 1'050'000), "verify \"x\": 0.0 / 1.1 MB\n");
  // Under a speed limit the line names it.
  EXPECT_EQ(progressLine("download", "abc", 12'500'000, 48'000'000, 5'000'000),
            "download \"abc\": 12.5 / 48.0 MB, limited to 5.0 MB/s\n");
  EXPECT_EQ(progressLine("download", "abc", 0, 48'000'000, 500'000),
            "download \"abc\": 0.0 / 48.0 MB, limited to 500.0 KB/s\n");
  // A manifest's paths may hold control characters: they show as escapes,
  // and only the line's own break ends it.
  const std::string line = progressLine("install", "a\x1b]0;title\a\x1b[2J\rb\nc\x7f", 0, 0);
  // The expected text is a raw string, so its backslashes are literal characters: the escapes must
  // arrive spelled out, not as control bytes.
  EXPECT_EQ(line, R"(install "a\x1b]0;title\a\x1b[2J\rb\nc\x7f": 0.0 / 0.0 MB)"
                  "\n");
  // A path of any length shows by its start and length.
  EXPECT_EQ(progressLine("install", std::string(5000, 'p'), 0, 0),
            "install \"" + std::string(base::kPathExcerptBytes, 'p') + "\"... (5000 bytes): 0.0 / 0.0 MB\n");
}

TEST(ProgressPrinter, SilentWithJson) {
  std::ostringstream err;
  options o;
  o.json = true;
  auto p = progressPrinter(o, err);
  // Either an empty callback or one that prints nothing is accepted with json; without it, the
  // callback must exist.
  if (p) p(snapshot("download", "", 1, 0));
  EXPECT_EQ(err.str(), "");
  o.json = false;
  p = progressPrinter(o, err);
  ASSERT_TRUE(p);
  p(snapshot("download", "p", 12'500'000, 48'000'000));
  EXPECT_EQ(err.str(), "download \"p\": 12.5 / 48.0 MB\n");
  auto limited = snapshot("download", "p", 12'500'000, 48'000'000);
  limited.RateLimit = 1'000'000;
  p(limited);
  // The stream still holds the first line. The limit is taken from each snapshot, so one printer
  // can produce lines with and without it.
  EXPECT_EQ(err.str(), "download \"p\": 12.5 / 48.0 MB\ndownload \"p\": 12.5 / 48.0 MB, limited to 1.0 MB/s\n");
}

}  // namespace
}  // namespace launcher
