/*
 * Exercises the updater's platform layer against a real file system in a temporary directory:
 * update locks, moves and atomic writes, hard links, version trees, running-version detection,
 * cancellable reads and file writers. Tests that need a second process start this same program
 * again with an environment variable set; a static initializer then does the helper's job and
 * exits before GoogleTest begins. Parent and helper stay in step over two pipes: the parent reads
 * one status line before it checks anything, and closing the helper's input is the signal to exit.
 * The fixture gives each test its own directory, so tests share no files.
 */
#include "updater/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "base/unique_windows.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/file.h"
#include "base/io.h"
#include "base/text.h"
#include "testsupport/dir_link.h"
#include "testsupport/hang_watchdog.h"
#include "testsupport/temp_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// ---- helper processes ----------------------------------------------------------
//
// Some tests need a second process: one that holds the update lock, or one
// that runs from a version directory. The test program itself serves as that
// process: started with kHelperEnv set, it does the helper's job before
// GoogleTest runs, reports "ready" or "failed: ..." on its standard output,
// and exits when its standard input reaches the end.

constexpr const char* kHelperEnv = "CORVANTHIEL_PLATFORM_TEST_HELPER";

// Input is read and thrown away, since only its end matters. `fread` returns 0 at the end of the
// input and on a read error alike, so a helper whose parent dies also leaves the loop once the
// pipe's last write end is closed.
void waitForStdinEnd() {
  char buf[256];
  while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
  }
}

// A mode such as "lock:/tmp/x/install" takes the lock on what follows the five-character prefix;
// any other mode, such as "wait", only keeps the process alive. A refused lock is reported and
// ends with status 3 at once, without waiting for the input to end.
int runHelper(std::string_view mode) {
  // Declared outside the `if` so that the lock lives until this function returns, which is after
  // the parent has closed the input. A handle local to the branch would release the lock before
  // "ready" was printed.
  std::optional<lockHandle> held;
  if (mode.starts_with("lock:")) {
    auto l = lock(mode.substr(5));
    if (!l) {
      std::printf("failed: %s\n", l.error().text().c_str());
      std::fflush(stdout);
      return 3;
    }
    held = std::move(*l);
  }
  std::printf("ready\n");
  // Standard output is a pipe here and therefore buffered. Without the flush the line would stay
  // in this process while it waits for its input to end, and the parent would wait for the line:
  // neither would move on.
  std::fflush(stdout);
  waitForStdinEnd();
  return 0;
}

// Runs before main(): a helper never reaches GoogleTest.
[[maybe_unused]] const int helperStatus = [] {
  // With the variable unset this falls through and the program runs as an ordinary test binary.
  // With it set, `runHelper` has returned, and its lock handle is destroyed, before `std::exit` is
  // called.
  if (const char* mode = std::getenv(kHelperEnv)) std::exit(runHelper(mode));
  return 0;
}();

// Gives the path that helpers are started or copied from. The Windows branch trims the buffer to
// the length the call returns, so the unused zero characters do not end up in the path; the other
// branch reads the link that Linux keeps for the running executable.
std::string selfPath() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return pathText(fs::path(buf));
#else
  return pathText(fs::read_symlink("/proc/self/exe"));
#endif
}

// A helper process started from `program` (a copy of this test program) in
// `mode`. Ending it closes its standard input and waits for its exit.
class helperProcess {
 public:
  // Starts the helper with its standard input and output tied to two pipes and leaves the opposite
  // ends in `inWrite_` and `outRead_`. `started()` says only that a process was created; that it
  // really runs in the wanted mode is known once `firstLine()` has returned "ready".
  helperProcess(const std::string& program, const std::string& mode) {
#ifdef _WIN32
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE inRead, outWrite;
    CreatePipe(&inRead, &inWrite_, &sa, 0);
    CreatePipe(&outRead_, &outWrite, &sa, 0);
    // Both pipes were created inheritable, which the helper's ends need. The parent's ends must
    // not be inherited: a helper holding a copy of its own input's write end would never see that
    // input end, and `end()` would wait forever.
    SetHandleInformation(inWrite_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring wprogram = fsPath(program).wstring();
    // The quotes keep a program path with spaces together as one argument. The string is a named,
    // writable object because `CreateProcessW` may modify the command line it is given.
    std::wstring cmd = L"\"" + wprogram + L"\"";
    // The helper gets its mode by inheriting this process's environment, as no environment block
    // is passed below. The variable is removed again right after the start, so a process started
    // later does not turn into a helper by accident.
    SetEnvironmentVariableW(L"CORVANTHIEL_PLATFORM_TEST_HELPER", fsPath(mode).wstring().c_str());
    PROCESS_INFORMATION pi{};
    started_ = CreateProcessW(wprogram.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"CORVANTHIEL_PLATFORM_TEST_HELPER", nullptr);
    // The helper has its own copies of these two ends by now. If the parent kept the write end of
    // the output pipe, a helper that died without a word would leave `firstLine()` blocked instead
    // of at the end of the pipe.
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (started_) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    }
#else
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    // The environment and argument arrays are built before the fork, so the child needs nothing
    // but plain system calls between `fork` and `execve`. The arrays hold bare pointers into `env`
    // and `prog`, which therefore have to stay alive and unchanged until then.
    std::string env = std::string(kHelperEnv) + "=" + mode;
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(env.data());
    envp.push_back(nullptr);
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};
    pid_ = ::fork();
    // The child puts the pipes in place of descriptors 0 and 1 and closes the four originals.
    // Closing `in[1]` matters most: left open, it would make the helper a writer of its own input,
    // which would then never end. If `execve` fails the child leaves with 127 through `_exit`,
    // which skips the exit handlers and stream buffers copied from the parent.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      ::execve(prog.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    inWrite_ = in[1];
    outRead_ = out[0];
    // `fork` returns -1 on failure, so a positive number is the only sign of a child. A failed
    // `execve` is not seen here; it shows up as an empty string from `firstLine()`.
    started_ = pid_ > 0;
#endif
  }

  helperProcess(const helperProcess&) = delete;
  helperProcess& operator=(const helperProcess&) = delete;
  ~helperProcess() { end(); }

  // The helper's first line: "ready" or "failed: ...".
  std::string firstLine() {
    // Reads byte by byte so that nothing after the newline is consumed. Blocks until a line or the
    // end of the pipe arrives; at the end it returns what it has, an empty string for a helper
    // that said nothing. Carriage returns are dropped because Windows text output turns "ready\n"
    // into "ready\r\n".
    std::string line;
    char c;
    for (;;) {
#ifdef _WIN32
      DWORD got = 0;
      if (!ReadFile(outRead_, &c, 1, &got, nullptr) || got == 0) break;
#else
      if (::read(outRead_, &c, 1) != 1) break;
#endif
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line;
  }

  // Closes the helper's input and waits for it to exit.
  void end() {
#ifdef _WIN32
    // The input has to be closed before the wait, since its end is what makes the helper exit; the
    // other order would deadlock. `std::exchange` leaves the empty value behind, so the
    // destructor's call after an explicit `end()` finds nothing left to close or wait for.
    if (inWrite_ != nullptr) CloseHandle(std::exchange(inWrite_, nullptr));
    if (process_ != nullptr) {
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(std::exchange(process_, nullptr));
    }
    if (outRead_ != nullptr) CloseHandle(std::exchange(outRead_, nullptr));
#else
    // Same order as on Windows: first close the input, then wait, then drop the output end. The
    // wait also collects the exit status, so no zombie process remains, and resetting `pid_` keeps
    // a second call from waiting for a process that is already gone.
    if (inWrite_ >= 0) ::close(std::exchange(inWrite_, -1));
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(std::exchange(pid_, -1), &status, 0);
    }
    if (outRead_ >= 0) ::close(std::exchange(outRead_, -1));
#endif
  }

  bool started() const { return started_; }

 private:
  bool started_ = false;
#ifdef _WIN32
  // Null means "not open" or "not started" for these handles, and `end()` acts only on the others.
  // A failed start therefore still gets its pipe ends closed by the destructor.
  HANDLE inWrite_ = nullptr, outRead_ = nullptr, process_ = nullptr;
#else
  // -1 marks a descriptor that is not open, because 0 is a valid one. If the constructor returns
  // early, these values stay and `end()` does nothing.
  int inWrite_ = -1, outRead_ = -1;
  pid_t pid_ = -1;
#endif
};

// ---- fixtures --------------------------------------------------------------------

class PlatformTest : public ::testing::Test {
 protected:
  // An empty `rel` is handled apart because `root_ / ""` would add a trailing separator, and the
  // expected error texts and paths are compared as exact strings.
  std::string path(const fs::path& rel = {}) const { return pathText(rel.empty() ? root_ : root_ / rel); }
  // A failed read comes back as the error text in angle brackets. A comparison with the expected
  // content then fails and prints the reason, without a separate check at each call.
  static std::string content(const std::string& p) {
    auto b = base::ReadFile(p);
    return b ? std::string(base::AsText(*b)) : "<" + b.error().text() + ">";
  }
  // Binary mode keeps Windows from changing line ends. The stream is a temporary, so the file is
  // flushed and closed by the end of the statement and the next line can move or read it. An
  // existing file is truncated in place, not replaced, which the hard-link test relies on.
  static void put(const std::string& p, std::string_view text) { std::ofstream(fsPath(p), std::ios::binary) << text; }
  // Names of the entries of a directory, to look for leftover temporary files.
  static std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fsPath(dir))) names.push_back(pathText(e.path().filename()));
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before `root_`, which is initialized from it; members are initialized in
  // the order of declaration.
  testsupport::TempDir dir_;
  const fs::path root_ = dir_.path();
};

// ---- lock ---------------------------------------------------------------------------

TEST_F(PlatformTest, SecondLockFailsAtOnceAndSucceedsAfterRelease) {
  const std::string install = path("a/b/install");  // created with its parents
  auto first = lock(install);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(first->held());

  // The lock has to exclude a second request from the same process too. Classic POSIX record locks
  // alone would grant this one, as they belong to the process and not to the handle.
  auto second = lock(install);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().text().starts_with("another update is active: ")) << second.error().text();
  EXPECT_TRUE(base::Is(second.error(), base::Kind::Busy)) << second.error().text();
  // The system's locking error stays reachable as the cause.
  ASSERT_TRUE(second.error().cause().has_value());
  EXPECT_NE(second.error().cause()->text().find("update.lock"), std::string::npos);

  (*first)();
  EXPECT_FALSE(first->held());
  (*first)();  // a second release does nothing

  auto third = lock(install);
  ASSERT_TRUE(third.has_value()) << third.error().text();
  // Releasing leaves the lock file where it is, still empty after two successful locks and one
  // refused attempt: the lock is a state of the file, and nothing is written into it.
  auto size = fileSize(path("a/b/install/update.lock"));
  ASSERT_TRUE(size.has_value()) << size.error().text();
  EXPECT_EQ(*size, 0);
#ifndef _WIN32
  struct stat sb {};
  ASSERT_EQ(::stat(path("a/b/install/update.lock").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
#endif
}

// Ownership follows the handle. After the move only `moved` reports the lock as held, yet a new
// request is still refused, so moving neither releases nor doubles the lock. The end of the block
// destroys both handles, and the last line can then take the lock.
TEST_F(PlatformTest, LockIsReleasedWhenItsHandleIsDestroyedOrMovedFrom) {
  {
    auto l = lock(path());
    ASSERT_TRUE(l.has_value()) << l.error().text();
    lockHandle moved = std::move(*l);
    EXPECT_FALSE(l->held());
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(lock(path()).has_value());
  }
  EXPECT_TRUE(lock(path()).has_value());
}

TEST_F(PlatformTest, LockHeldByAnotherProcessExcludesThisOne) {
  auto install = path("install");
  {
    // The directory does not exist yet; the helper's own `lock` call creates it.
    helperProcess helper(selfPath(), "lock:" + install);
    ASSERT_TRUE(helper.started());
    // This is the synchronization point. Until "ready" has arrived the helper may not have taken
    // the lock, and the attempt below could win the race.
    ASSERT_EQ(helper.firstLine(), "ready");
    auto mine = lock(install);
    ASSERT_FALSE(mine.has_value());
    EXPECT_TRUE(mine.error().text().starts_with("another update is active: ")) << mine.error().text();
    helper.end();  // the helper exits, and its lock goes with it
  }
  auto mine = lock(install);
  EXPECT_TRUE(mine.has_value()) << mine.error().text();
  // The default of -1 makes a missing lock file fail the check as well, not just one with content.
  EXPECT_EQ(fileSize(path("install/update.lock")).value_or(-1), 0);
}

TEST_F(PlatformTest, LockHeldHereExcludesAnotherProcess) {
  auto install = path("install");
  auto mine = lock(install);
  ASSERT_TRUE(mine.has_value()) << mine.error().text();
  helperProcess helper(selfPath(), "lock:" + install);
  ASSERT_TRUE(helper.started());
  // The mirror image of the previous test: the helper is the one refused, and its error text
  // travels through the pipe behind the "failed: " prefix. It exits on its own, and the destructor
  // only has to collect it.
  EXPECT_TRUE(helper.firstLine().starts_with("failed: another update is active: "));
}

TEST_F(PlatformTest, LockFileThatCannotBeOpenedFailsUnwrapped) {
  // The "another update is active" prefix is meant for contention alone. An obstacle such as this
  // one has to keep its plain "open ..." error, or a caller would take a broken installation for a
  // busy one.
  fs::create_directories(root_ / "update.lock");  // a directory where the file should be
  auto l = lock(path());
  ASSERT_FALSE(l.has_value());
  const std::string& text = l.error().text();
  EXPECT_TRUE(text.starts_with("open " + path("update.lock") + ": ")) << text;
  EXPECT_FALSE(text.starts_with("another update is active")) << text;
}

TEST_F(PlatformTest, LockRootThatCannotBeCreatedFailsUnwrapped) {
  // A regular file stands where a parent directory is needed, so creating the root fails before
  // there is any lock file to open. The "mkdir" prefix tells which step it was.
  put(path("file"), "x");
  auto l = lock(path("file/install"));
  ASSERT_FALSE(l.has_value());
  EXPECT_TRUE(l.error().text().starts_with("mkdir ")) << l.error().text();
}

// ---- replace and atomic write ----------------------------------------------------

// Both moves: the one that waits for the disk and the chunk cache's, which
// does not; they differ in nothing a caller can see without a crash.
struct namedMove {
  const char* name;
  // A plain function pointer is enough because both moves have the same signature: source first,
  // then target.
  base::Result<> (*move)(std::string_view, std::string_view);
};
constexpr namedMove kMoves[] = {{"replace", replace}, {"replaceUnsynced", replaceUnsynced}};

TEST_F(PlatformTest, ReplaceMovesOverAnExistingFile) {
  for (const auto& m : kMoves) {
    SCOPED_TRACE(m.name);
    // The text differs for each move and both files are written afresh in each round. The second
    // round therefore cannot pass on what the first one left in the target.
    put(path("new"), std::string("new content of ") + m.name);
    put(path("target"), "old content");
    ASSERT_TRUE(m.move(path("new"), path("target")).has_value());
    EXPECT_EQ(content(path("target")), std::string("new content of ") + m.name);
    EXPECT_FALSE(fs::exists(root_ / "new"));
  }
}

TEST_F(PlatformTest, ReplaceOfAMissingSourceFailsAndLeavesTheTarget) {
  for (const auto& m : kMoves) {
    SCOPED_TRACE(m.name);
    put(path("target"), "old");
    auto st = m.move(path("missing"), path("target"));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(base::Is(st.error(), base::Kind::NotFound)) << st.error().text();
    // The error has to name the source, as that is the file that is absent; the target exists and
    // must keep its content.
    EXPECT_NE(st.error().text().find(path("missing")), std::string::npos) << st.error().text();
    EXPECT_EQ(content(path("target")), "old");
  }
}

#ifdef _WIN32
TEST_F(PlatformTest, ReplaceOfAFileHeldOpenWithoutDeleteSharingFails) {
  put(path("new"), "new");
  put(path("target"), "old");
  // Opened with read sharing only. Without delete sharing Windows refuses to replace the file,
  // while the `content` calls below can still open it for reading. Both files must survive the
  // refusal, so that the same move can be tried again later.
  base::UniqueFileHandle h(CreateFileW(fsPath(path("target")).wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(h);
  for (const auto& m : kMoves) {
    SCOPED_TRACE(m.name);
    auto st = m.move(path("new"), path("target"));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().text().starts_with("rename ")) << st.error().text();
    EXPECT_EQ(content(path("target")), "old");
    EXPECT_EQ(content(path("new")), "new");
  }
}
#endif

TEST_F(PlatformTest, ALinkedFileHasTwoNamesAndOpensOnlyAsItself) {
  put(path("a"), "content");
  ASSERT_TRUE(linkFile(path("a"), path("b")).has_value());
  {
    // The file is opened under its second name, and `names()` reports 2 because the count belongs
    // to the file and not to one path. The block closes the handle before the file is rewritten
    // below.
    auto f = existingFile::open(path("b"));
    ASSERT_TRUE(f.has_value()) << f.error().text();
    EXPECT_EQ(f->names(), 2u);
    auto bytes = base::ReadAll(*f);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(base::AsText(*bytes), "content");
    EXPECT_TRUE(f->sync().has_value());
  }
  put(path("b"), "changed");
  EXPECT_EQ(content(path("a")), "changed") << "one file under two names";

  // Unlike the moves above, linking does not overwrite: a taken name is reported as
  // `AlreadyExists`, which a caller can tell apart from a source that is missing.
  auto taken = linkFile(path("a"), path("b"));
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(base::Is(taken.error(), base::Kind::AlreadyExists)) << taken.error().text();
  auto missing = linkFile(path("missing"), path("c"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::Kind::NotFound)) << missing.error().text();

  // Only a regular file opens, and a link is never looked through.
  fs::create_directory(root_ / "dir");
  // The FIFO is the entry that could hang the test rather than fail it: an ordinary blocking open
  // for reading waits until someone opens the other end for writing.
  std::vector<std::string> refused = {path("dir"), path("missing")};
#ifndef _WIN32
  fs::create_symlink(root_ / "a", root_ / "symlink");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // opening one must not wait for a writer
  refused.push_back(path("symlink"));
  refused.push_back(path("fifo"));
#endif
  for (const auto& p : refused) {
    auto f = existingFile::open(p);
    EXPECT_FALSE(f.has_value()) << p;
  }
}

TEST_F(PlatformTest, NamesOfCountsTheNamesOfTheEntryItself) {
  put(path("a"), "content");
  // An existing entry has at least one name, so the default of 0 turns a failed call into a failed
  // check.
  EXPECT_EQ(namesOf(path("a")).value_or(0), 1u);
  ASSERT_TRUE(linkFile(path("a"), path("b")).has_value());
  EXPECT_EQ(namesOf(path("a")).value_or(0), 2u);
  EXPECT_EQ(namesOf(path("b")).value_or(0), 2u);
  {
    // A file held open by a reader is counted all the same.
    auto open = openFile(path("b"));
    ASSERT_TRUE(open.has_value()) << open.error().text();
    EXPECT_EQ(namesOf(path("b")).value_or(0), 2u);
  }
  ASSERT_TRUE(removeEntry(path("a")).has_value());
  EXPECT_EQ(namesOf(path("b")).value_or(0), 1u);
  auto missing = namesOf(path("a"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::Kind::NotFound)) << missing.error().text();
#ifndef _WIN32
  // A symbolic link is counted as itself, not as the file it names.
  ASSERT_TRUE(linkFile(path("b"), path("c")).has_value());
  // At this point the file behind the link has two names, "b" and "c". A call that followed the
  // link would return 2; the expected 1 can only be the count of the link itself.
  fs::create_symlink(root_ / "b", root_ / "symlink");
  EXPECT_EQ(namesOf(path("symlink")).value_or(0), 1u);
#endif
}

#ifndef _WIN32
TEST_F(PlatformTest, AnExistingFileComparesItsOwnersPermissionBits) {
  put(path("f"), "x");
  // Only the first octal digit takes part in the comparison. The file's 0754 agrees with 0755 and
  // 0700, since the owner's digit is 7 in each, and differs from 0644 and 0655, where it is 6.
  fs::permissions(root_ / "f", fs::perms(0754));
  auto f = existingFile::open(path("f"));
  ASSERT_TRUE(f.has_value()) << f.error().text();
  EXPECT_TRUE(f->ownerBitsAre(0755));
  EXPECT_TRUE(f->ownerBitsAre(0700));
  EXPECT_FALSE(f->ownerBitsAre(0644));
  EXPECT_FALSE(f->ownerBitsAre(0655));
}

TEST_F(PlatformTest, AnExistingFileTellsWhetherItCouldHaveBeenCreatedWithGivenBits) {
  // Any umask only takes bits away; the owner's bits are never taken.
  const struct {
    // `mode` is what the file has, `perm` what a creator would have asked for. 0600 passes for
    // 0644 because a umask of 077 gives exactly that. 0646 fails since it has a bit that was not
    // asked for, 0400 since the owner's write bit is gone, and 04644 since it carries a special
    // bit.
    unsigned mode, perm;
    bool created;
  } cases[] = {
      {0644, 0644, true},   {0600, 0644, true},  {0755, 0755, true},   {0700, 0755, true},
      {0666, 0644, false},  {0646, 0644, false}, {04644, 0644, false}, {02755, 0755, false},
      {01644, 0644, false}, {0744, 0644, false}, {0644, 0755, false},  {0400, 0644, false},
  };
  put(path("f"), "x");
  for (const auto& c : cases) {
    // `chmod` is not subject to the umask, so the file gets the permission bits of the row. It is
    // opened anew each time so that the answer rests on the current bits.
    ASSERT_EQ(::chmod(path("f").c_str(), static_cast<mode_t>(c.mode)), 0);
    auto f = existingFile::open(path("f"));
    ASSERT_TRUE(f.has_value()) << f.error().text();
    EXPECT_EQ(f->createdAs(c.perm), c.created) << std::oct << c.mode << " as " << c.perm;
  }
}
#endif

// ---- version trees ------------------------------------------------------------------

TEST_F(PlatformTest, AVersionTreeReachesTheFilesInsideIt) {
  fs::create_directories(root_ / "v/data/deeper");
  fs::create_directories(root_ / "w");
  put(path("v/data/a.bin"), "inside-a");
  put(path("v/data/deeper/b.bin"), "inside-b");
  auto v = versionTree::open(path("v"));
  auto w = versionTree::open(path("w"));
  ASSERT_TRUE(v.has_value()) << v.error().text();
  ASSERT_TRUE(w.has_value()) << w.error().text();

  auto st = v->status("data/a.bin");
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(st->kind, entryKind::regular);
  // The size is that of "inside-a", eight bytes.
  EXPECT_EQ(st->size, 8);
  auto dir = v->status("data/deeper");
  ASSERT_TRUE(dir.has_value()) << dir.error().text();
  EXPECT_EQ(dir->kind, entryKind::directory);
  {
    auto f = v->openFile("data/deeper/b.bin");
    ASSERT_TRUE(f.has_value()) << f.error().text();
    EXPECT_EQ(f->size(), 8);
    EXPECT_EQ(f->names(), 1u);
    auto bytes = base::ReadAll(*f);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(base::AsText(*bytes), "inside-b");
  }
  base::Bytes range;
  // Takes three bytes from offset 2 of "inside-a", skipping "in" and giving "sid". The next call
  // asks for ten bytes at offset 6 where only two are left: it succeeds with "-a", and the buffer
  // holds that alone, not appended to the earlier bytes.
  ASSERT_TRUE(v->readRange("data/a.bin", 2, 3, range).has_value());
  EXPECT_EQ(base::AsText(range), "sid");
  ASSERT_TRUE(v->readRange("data/a.bin", 6, 10, range).has_value());
  EXPECT_EQ(base::AsText(range), "-a") << "stops at the end";

  // A second name in another tree, its directories made on the way.
  auto linked = v->linkInto("data/a.bin", *w, "x/y/a.bin");
  ASSERT_TRUE(linked.has_value()) << linked.error().text();
  {
    // Opened for exclusive use because the handle is synced below. The count of 2 proves that the
    // entry is a second name of the file in the other tree and not a copy.
    auto f = w->openFile("x/y/a.bin", existingFile::use::exclusive);
    ASSERT_TRUE(f.has_value()) << f.error().text();
    EXPECT_EQ(f->names(), 2u);
    EXPECT_TRUE(f->sync().has_value());
  }
  auto again = v->linkInto("data/a.bin", *w, "x/y/a.bin");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(base::Is(again.error(), base::Kind::AlreadyExists)) << again.error().text();
  EXPECT_TRUE(w->remove("x/y/a.bin").has_value());
  EXPECT_TRUE(w->remove("x/y/a.bin").has_value()) << "a missing entry is no error";
  EXPECT_TRUE(w->remove("missing/a.bin").has_value()) << "nor one in a missing directory";
  auto gone = w->status("x/y/a.bin");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(base::Is(gone.error(), base::Kind::NotFound)) << gone.error().text();
  // Removing the name in one tree leaves the file reachable in the other, because a hard-linked
  // file exists until its last name is gone.
  EXPECT_EQ(content(path("v/data/a.bin")), "inside-a");

  // Only the manifest's kind of relative path.
  for (std::string_view bad : {"", "/data/a.bin", "data//a.bin", "./data/a.bin", "data/../data/a.bin", "data/"}) {
    // The form of the path is refused, not just a path that leads nowhere: by ordinary lookup
    // "data//a.bin" and "data/../data/a.bin" would both reach a file that exists.
    EXPECT_FALSE(v->status(bad).has_value()) << bad;
    EXPECT_FALSE(v->openFile(bad).has_value()) << bad;
  }
  EXPECT_FALSE(versionTree::open(path("missing")).has_value());
  EXPECT_FALSE(versionTree::open(path("v/data/a.bin")).has_value()) << "not a directory";
}

TEST_F(PlatformTest, NothingIsReachedThroughALinkedDirectoryInAVersionTree) {
  fs::create_directories(root_ / "v/data");
  fs::create_directories(root_ / "w");
  fs::create_directories(root_ / "outside");
  put(path("v/data/a.bin"), "inside");
  put(path("outside/o.bin"), "outside");
  // The helper returns an empty string on success and the reason otherwise. Only this first link
  // may skip the test; once one has worked, the two below are required to work as well.
  if (std::string why = testsupport::MakeDirectoryLink(root_ / "v/linked", root_ / "outside"); !why.empty()) {
    GTEST_SKIP() << "no directory link on this system: " << why;
  }
  ASSERT_EQ(testsupport::MakeDirectoryLink(root_ / "w/linked", root_ / "outside"), "");
  ASSERT_EQ(testsupport::MakeDirectoryLink(root_ / "linked-tree", root_ / "outside"), "");
  auto v = versionTree::open(path("v"));
  auto w = versionTree::open(path("w"));
  ASSERT_TRUE(v.has_value()) << v.error().text();
  ASSERT_TRUE(w.has_value()) << w.error().text();

  // Turns results of different value types into one without a value, so that the operations fit a
  // single table of functions. The error is passed on, the value dropped.
  auto fails = [](const auto& result) -> base::Result<> {
    if (!result) return base::Fail(result.error());
    return {};
  };
  base::Bytes range;
  const struct {
    const char* what;
    std::function<base::Result<>()> run;
  } cases[] = {
      {"status", [&] { return fails(v->status("linked/o.bin")); }},
      {"open", [&] { return fails(v->openFile("linked/o.bin")); }},
      {"open for sync", [&] { return fails(v->openFile("linked/o.bin", existingFile::use::exclusive)); }},
      {"read a range", [&] { return v->readRange("linked/o.bin", 0, 4, range); }},
      {"link from it", [&] { return v->linkInto("linked/o.bin", *w, "o.bin"); }},
      {"link into it", [&] { return v->linkInto("data/a.bin", *w, "linked/new.bin"); }},
      {"remove", [&] { return v->remove("linked/o.bin"); }},
      {"open the tree", [&] { return fails(versionTree::open(path("linked-tree"))); }},
  };
  // Each operation has the link as a directory on its way, apart from the last one, which is asked
  // to open a link as the tree itself.
  for (const auto& c : cases) {
    auto r = c.run();
    EXPECT_FALSE(r.has_value()) << c.what;
  }
  // A returned error alone would not show that nothing happened. The listing proves that "o.bin"
  // was not removed and "new.bin" not created; the count of 1 further down proves that no second
  // name was made, and the listing of "w" that none arrived there.
  EXPECT_EQ(entries(path("outside")), std::vector<std::string>{"o.bin"});
  EXPECT_EQ(content(path("outside/o.bin")), "outside");
  auto outside = existingFile::open(path("outside/o.bin"));
  ASSERT_TRUE(outside.has_value()) << outside.error().text();
  EXPECT_EQ(outside->names(), 1u);
  EXPECT_EQ(entries(path("w")), std::vector<std::string>{"linked"});

  // The link itself is an entry of the tree like any other.
  auto st = v->status("linked");
  ASSERT_TRUE(st.has_value()) << st.error().text();
  // The last part of a path is described without being followed, so a link there is reported as a
  // link. It is only as a directory on the way that a link makes the call fail.
  EXPECT_EQ(st->kind, entryKind::link);
}

#ifndef _WIN32
TEST_F(PlatformTest, OnlyRegularFilesOpenInAVersionTreeAndNoneWaits) {
  fs::create_directories(root_ / "v/dir");
  put(path("outside"), "outside");
  ASSERT_EQ(::mkfifo(path("v/fifo").c_str(), 0600), 0);
  // The link leads to a device that delivers bytes without end, so a read that followed it and
  // went on to the end would never finish.
  fs::create_symlink("/dev/zero", root_ / "v/zero");
  fs::create_symlink(root_ / "outside", root_ / "v/symlink");
  // Set up before the first operation that could block on the FIFO, and asked for its verdict at
  // the end. Opening the FIFO has to be refused at once instead of waiting for a writer.
  testsupport::HangWatchdog watchdog({path("v/fifo")}, [] {});
  auto v = versionTree::open(path("v"));
  ASSERT_TRUE(v.has_value()) << v.error().text();
  const struct {
    const char* rel;
    entryKind kind;
    const char* refusal;
  } cases[] = {
      {"fifo", entryKind::other, "not a regular file"},
      {"zero", entryKind::link, "a symbolic link, not followed"},
      {"symlink", entryKind::link, "a symbolic link, not followed"},
      {"dir", entryKind::directory, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto st = v->status(c.rel);
    ASSERT_TRUE(st.has_value()) << st.error().text();
    EXPECT_EQ(st->kind, c.kind);
    for (auto u : {existingFile::use::read, existingFile::use::exclusive}) {
      auto f = v->openFile(c.rel, u);
      ASSERT_FALSE(f.has_value());
      // The whole text is compared: the full path is named although the call was given a relative
      // one, and a link gets a different reason from the other kinds.
      EXPECT_EQ(f.error().text(), "open " + path("v/" + std::string(c.rel)) + ": " + c.refusal);
    }
    base::Bytes range;
    EXPECT_FALSE(v->readRange(c.rel, 0, 16, range).has_value());
  }
  // The link goes as itself.
  EXPECT_TRUE(v->remove("symlink").has_value());
  // `symlink_status` looks at the link itself. A plain `exists` would follow it and tell about the
  // file outside, which is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "v/symlink")));
  EXPECT_EQ(content(path("outside")), "outside");
  // Whole-file reads take regular files only as well.
  for (const std::string& p : {path("v/fifo"), std::string("/dev/zero")}) {
    auto whole = base::ReadFile(p);
    ASSERT_FALSE(whole.has_value()) << p;
    EXPECT_EQ(whole.error().text(), "open " + p + ": not a regular file");
  }
  watchdog.done();
  EXPECT_FALSE(watchdog.fired()) << "an open waited for the FIFO's writer";
}
#endif

TEST_F(PlatformTest, AtomicWriteCreatesTheDirectoryAndLeavesNoTemporaryFile) {
  const std::string target = path("diagnostics/deeper/file.json");
  auto st = atomicWriteContext(base::Context::Background(), target, std::string_view("{\"a\":1}"), 0644);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(content(target), "{\"a\":1}");
  // The target is the only entry, so whatever temporary file was used has been moved or removed.
  EXPECT_EQ(entries(path("diagnostics/deeper")), std::vector<std::string>{"file.json"});

  // Replacing an existing file with empty content.
  st = atomicWriteContext(base::Context::Background(), target, std::string_view(), 0644);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(content(target), "");
  EXPECT_EQ(entries(path("diagnostics/deeper")), std::vector<std::string>{"file.json"});
}

TEST_F(PlatformTest, AtomicWriteWithADoneContextChangesNothing) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  put(path("current.json"), "old");
  auto st = atomicWriteContext(ctx, path("current.json"), std::string_view("new"), 0644);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::Is(st.error(), base::Kind::Cancelled)) << st.error().text();
  EXPECT_EQ(content(path("current.json")), "old");
  EXPECT_EQ(entries(path()), std::vector<std::string>{"current.json"});

  // Here the parent directory is missing, and the cancellation has to be noticed before it is
  // created. The check that nothing exists afterwards depends on that order.
  st = atomicWriteContext(ctx, path("not-yet/file"), std::string_view("new"), 0644);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(fs::exists(root_ / "not-yet"));
}

TEST_F(PlatformTest, AtomicWriteThatFailsKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  // A non-empty directory cannot be replaced by a file: the last step fails.
  fs::create_directories(root_ / "target");
  put(path("target/keep"), "kept");
  auto st = atomicWriteContext(base::Context::Background(), path("target"), std::string_view("new"), 0644);
  ASSERT_FALSE(st.has_value());
  // The prefix shows that the failure came from the final move, after the new content had been
  // written. That is the point where a temporary file exists and has to be cleaned up, which the
  // listing below confirms.
  EXPECT_TRUE(st.error().text().starts_with("rename ")) << st.error().text();
  EXPECT_EQ(content(path("target/keep")), "kept");
  EXPECT_EQ(entries(path()), std::vector<std::string>{"target"});
}

TEST_F(PlatformTest, LongPathsWork) {
  // Deeper than the classic 260-character limit of Windows paths.
  std::string dir = path();
  // Each round adds a separator and 40 letters, so eight rounds add 328 characters and exceed the
  // 320 asserted below whatever the temporary directory is called. The single names stay short, so
  // only the total length is tested.
  for (int i = 0; i < 8; ++i) dir += "/" + std::string(40, static_cast<char>('a' + i));
  ASSERT_GT(dir.size(), 320u);
  const std::string target = dir + "/file.json";
  auto st = atomicWriteContext(base::Context::Background(), target, std::string_view("long"), 0644);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(fileSize(target).value_or(-1), 4);
  // Creating directories and opening the lock file have to cope with long paths as well as the
  // write above does.
  auto l = lock(dir + "/install");
  EXPECT_TRUE(l.has_value()) << l.error().text();
  EXPECT_TRUE(removeFile(target).has_value());
  EXPECT_FALSE(fileSize(target).has_value());
}

TEST_F(PlatformTest, FreeSpaceIsTheVolumesFigure) {
  auto free = freeSpace(path());
  ASSERT_TRUE(free.has_value()) << free.error().text();
  const fs::space_info info = fs::space(root_);
  EXPECT_GT(*free, 0u);
  EXPECT_LE(*free, info.capacity);
  // Other programs write meanwhile; the two readings are close, not equal.
  const std::uint64_t other = info.available;
  // The values are unsigned, so the smaller is subtracted from the larger; the other way round the
  // difference would wrap to a huge number. The tolerance is 2 to the power of 30 bytes, one GiB.
  EXPECT_LE(*free > other ? *free - other : other - *free, std::uint64_t{1} << 30) << *free << " vs " << other;

  auto missing = freeSpace(path("missing/dir"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::Kind::NotFound)) << missing.error().text();
}

TEST_F(PlatformTest, AtomicWriteUnderAFileFails) {
  put(path("file"), "x");
  auto st = atomicWriteContext(base::Context::Background(), path("file/sub/target"), std::string_view("y"), 0644);
  ASSERT_FALSE(st.has_value());
  // The regular file "file" blocks the path, so the write already fails while creating the parent
  // directories and never gets to a temporary file or a move.
  EXPECT_TRUE(st.error().text().starts_with("mkdir ")) << st.error().text();
  EXPECT_EQ(content(path("file")), "x");
}

#ifndef _WIN32
TEST_F(PlatformTest, AtomicWriteSetsExactlyTheGivenPermissionBits) {
  // The strict mask makes the difference visible: a file created with 0644 under 077 would end up
  // as 0600, so the second round passes only if the bits are set regardless of the mask.
  const mode_t old = ::umask(077);  // the given bits win over the process's mask
  for (unsigned perm : {0600u, 0644u}) {
    // `std::to_string` prints decimal, so the two files are called "file-384" and "file-420".
    // Separate names keep the second round from writing over the first file.
    const std::string target = path("file-" + std::to_string(perm));
    auto st = atomicWriteContext(base::Context::Background(), target, std::string_view("x"), perm);
    ASSERT_TRUE(st.has_value()) << st.error().text();
    struct stat sb {};
    ASSERT_EQ(::stat(target.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, perm);
  }
  ::umask(old);
}

TEST_F(PlatformTest, DirectoriesAreCreatedWith0755) {
  // A fixed mask makes the outcome independent of the environment. 022 takes nothing away from
  // 0755 or 0700, so the directories must show exactly what was asked for.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(MakeDirs(path("x/y"), 0755).has_value());
  ASSERT_TRUE(makeDir(path("x/y/version"), 0700).has_value());
  ::umask(old);
  for (auto [rel, want] : {std::pair{"x", 0755u}, std::pair{"x/y", 0755u}, std::pair{"x/y/version", 0700u}}) {
    struct stat sb {};
    ASSERT_EQ(::stat(path(rel).c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, want) << rel;
  }
}
#endif

// ---- running versions --------------------------------------------------------------

TEST_F(PlatformTest, RunningVersionsFindsAProgramStartedFromAVersionDirectory) {
  const std::string versions = path("versions");
  // The versions directory does not exist yet, and that counts as "nothing is running".
  EXPECT_TRUE(runningVersions(versions).empty());

  fs::create_directories(root_ / "versions" / "Release-X");
#ifdef _WIN32
  const std::string program = path("versions/Release-X/helper.exe");
#else
  const std::string program = path("versions/Release-X/helper");
#endif
  // The helper has to be a real copy inside the version directory, because a running process is
  // assigned to a version by the path of its executable. The directory is called "Release-X" while
  // the result is expected in lower case.
  fs::copy_file(fsPath(selfPath()), fsPath(program));
  {
    helperProcess helper(program, "wait");
    ASSERT_TRUE(helper.started());
    // Waiting for the line also matters for the lookup: until its `execve` has run, a forked child
    // still counts as this test program under the original path.
    ASSERT_EQ(helper.firstLine(), "ready");
    // Only the helper runs from here; this test program runs from elsewhere.
    EXPECT_EQ(runningVersions(versions), std::set<std::string>{"release-x"});
    // A trailing separator on the versions directory changes nothing.
    EXPECT_EQ(runningVersions(versions + "/"), std::set<std::string>{"release-x"});
#ifdef _WIN32
    // Windows names ignore letter case, and "\\" and "/" both separate:
    // the installation may have been given as "c:/users/..." while the system
    // reports "C:\\users\\...".
    std::string shouted = versions;
    // Changes only the ASCII letters and the separators, which gives a spelling that differs from
    // the one the system reports but names the same directory.
    for (char& ch : shouted) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (ch == '\\') ch = '/';
    }
    EXPECT_EQ(runningVersions(shouted), std::set<std::string>{"release-x"}) << shouted;
    std::string quiet = base::ToLowerUnicode(versions);
    EXPECT_EQ(runningVersions(quiet), std::set<std::string>{"release-x"}) << quiet;
#endif
  }
  // The helper's destructor has waited for the process to exit, so it can no longer be listed.
  EXPECT_TRUE(runningVersions(versions).empty());
}

// ---- versionOf ------------------------------------------------------------------------

TEST(VersionOf, MapsExecutablesToVersionDirectories) {
  struct Case {
    const char* versions;
    const char* executable;
    const char* want;  // nullptr: nothing added
  };
  // Paths are compared part by part, not as text: "versions2" begins with "versions" but is
  // another directory. The part right after the versions directory is the version, however deep
  // the executable lies below it. A ".." that leads back out gives nothing, and neither does a
  // relative executable path.
  const Case cases[] = {
#ifdef _WIN32
      {"Z:\\inst\\versions", "Z:\\inst\\versions\\Release-2\\Corvanthiel.exe", "release-2"},
      {"Z:\\inst\\versions", "Z:\\inst\\versions\\release-3\\bin\\x64\\game.exe", "release-3"},
      {"Z:/inst/versions", "Z:\\inst\\versions\\release-4\\Corvanthiel.exe", "release-4"},
      {"Z:\\inst\\versions\\", "Z:\\inst\\versions\\release-5\\Corvanthiel.exe", "release-5"},
      {"Z:\\inst\\versions", "Z:\\inst\\other\\Corvanthiel.exe", nullptr},
      {"Z:\\inst\\versions", "Z:\\inst\\versions", nullptr},
      {"Z:\\inst\\versions", "Z:\\inst\\versions\\..\\Corvanthiel.exe", nullptr},
      {"Z:\\inst\\versions", "Z:\\inst\\versions2\\release-1\\Corvanthiel.exe", nullptr},
      {"Z:\\inst\\versions", "C:\\inst\\versions\\release-1\\Corvanthiel.exe", nullptr},
      {"Z:\\inst\\versions", "release-1\\Corvanthiel.exe", nullptr},
      // Windows file names ignore letter case, in the drive too.
      {"c:\\games\\corv\\versions", "C:\\Games\\Corv\\Versions\\Release-8\\Corvanthiel.exe", "release-8"},
      {"C:\\GAMES\\corv/versions", "c:\\games\\CORV\\versions\\release-9\\Corvanthiel.exe", "release-9"},
      {"c:\\games\\corv\\versions", "\\\\?\\C:\\Games\\Corv\\versions\\release-10\\Corvanthiel.exe", "release-10"},
#else
      {"/inst/versions", "/inst/versions/Release-2/Corvanthiel.exe", "release-2"},
      {"/inst/versions", "/inst/versions/release-3/bin/x64/game", "release-3"},
      {"/inst/versions/", "/inst/versions/release-5/Corvanthiel.exe", "release-5"},
      {"/inst/./versions", "/inst/versions/release-6/Corvanthiel.exe", "release-6"},
      {"/inst/versions", "/inst/other/Corvanthiel.exe", nullptr},
      {"/inst/versions", "/inst/versions", nullptr},
      {"/inst/versions", "/inst/versions/", nullptr},
      {"/inst/versions", "/inst/versions/../Corvanthiel.exe", nullptr},
      {"/inst/versions", "/inst/versions2/release-1/Corvanthiel.exe", nullptr},
      {"/inst/versions", "/inst", nullptr},
      {"/inst/versions", "release-1/Corvanthiel.exe", nullptr},
      // POSIX names are exact.
      {"/Inst/versions", "/inst/versions/release-8/Corvanthiel.exe", nullptr},
#endif
  };
  for (const auto& c : cases) {
    // Each row starts with an empty set, since `versionOf` adds to the set it is given and an
    // earlier hit would otherwise carry over.
    std::set<std::string> running;
    versionOf(c.versions, c.executable, running);
    std::set<std::string> want;
    if (c.want != nullptr) want.insert(c.want);
    EXPECT_EQ(running, want) << c.versions << " " << c.executable;
  }
}

// The comparison of both platforms, checked on every build.
TEST(VersionUnder, ComparesAsEachPlatformDoes) {
  struct Case {
    const char* versions;
    const char* executable;
    const char* posix;    // nullptr: not inside
    const char* windows;  // nullptr: not inside
  };
  // Some rows turn on "..": "/.." is the root itself, so "/r/game" lies in it and gives "r", while
  // "../../r/game" is not inside "..", because it climbs one level further. "C:a\\versions" is
  // relative to the current directory of the drive and does not match the absolute
  // "C:\\a\\versions".
  const Case cases[] = {
      {"/inst/versions", "/inst/versions/Release-2/game", "release-2", "release-2"},
      {"/inst/versions/", "/inst/./versions//r/a/b", "r", "r"},
      {"/inst/versions", "/inst/Versions/r/game", nullptr, "r"},
      {"/inst/versions", "/inst/versions/../r/game", nullptr, nullptr},
      {"/inst/versions", "/inst/versions", nullptr, nullptr},
      {"/inst/versions", "inst/versions/r/game", nullptr, nullptr},
      {"/inst/versions", "/inst/versions2/r/game", nullptr, nullptr},
      {"", "r/game", nullptr, nullptr},
      {"versions", "versions/r/game", "r", "r"},
      {"../versions", "../versions/r/game", "r", "r"},
      {"..", "../../r/game", nullptr, nullptr},
      {"/..", "/r/game", "r", "r"},
      // Drive letters and backslashes mean something on Windows only.
      {"c:\\games\\corv\\versions", "C:\\GAMES\\Corv\\versions\\Release-3\\Corvanthiel.exe", nullptr, "release-3"},
      {"C:/games/corv/versions", "C:\\games\\corv\\versions\\r\\x.exe", nullptr, "r"},
      {"C:\\a\\versions", "C:\\a\\versions\\r\\x.exe", nullptr, "r"},
      {"C:\\a\\versions", "D:\\a\\versions\\r\\x.exe", nullptr, nullptr},
      {"C:\\a\\versions", "C:a\\versions\\r\\x.exe", nullptr, nullptr},
      {"C:\\a\\versions", "\\a\\versions\\r\\x.exe", nullptr, nullptr},
      {"\\\\Server\\Share\\versions", "\\\\server\\share\\VERSIONS\\r\\x.exe", nullptr, "r"},
      {"\\\\server\\share\\versions", "\\\\?\\UNC\\server\\share\\versions\\r\\x.exe", nullptr, "r"},
      {"\\\\server\\share\\versions", "\\\\other\\share\\versions\\r\\x.exe", nullptr, nullptr},
      {"C:\\a\\versions", "\\\\?\\c:\\A\\versions\\R\\x.exe", nullptr, "r"},
      // Letter case beyond ASCII, as the file system upper-cases it.
      {"C:\\Spiele\\\xc3\x84rger\\versions", "c:\\spiele\\\xc3\xa4rger\\versions\\r\\x.exe", nullptr, "r"},
      {"C:\\\xe2\x84\xaa\\versions", "C:\\k\\versions\\r\\x.exe", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Both sets of rules are run for each row on whichever system the test is built, because
    // `versionUnder` takes the rules as an argument instead of using those of the host.
    for (auto [names, want] : {std::pair{pathNames::posix, c.posix}, std::pair{pathNames::windows, c.windows}}) {
      auto got = versionUnder(c.versions, c.executable, names);
      // The placeholder lets "not inside" be compared and printed as a string; a null pointer from
      // the table cannot be compared that way.
      EXPECT_EQ(got.value_or("(none)"), want != nullptr ? want : "(none)")
          << c.versions << " " << c.executable << (names == pathNames::windows ? " (windows)" : " (posix)");
    }
  }
}

TEST(VersionOf, AddsToWhatIsThere) {
  std::set<std::string> running{"release-1"};
#ifdef _WIN32
  versionOf("C:\\i\\versions", "C:\\i\\versions\\RELEASE-2\\a.exe", running);
#else
  versionOf("/i/versions", "/i/versions/RELEASE-2/a", running);
#endif
  // The entry from before the call is kept, and the new one joins it in lower case.
  EXPECT_EQ(running, (std::set<std::string>{"release-1", "release-2"}));
}

#ifndef _WIN32
TEST_F(PlatformTest, VersionOfFollowsALinkedVersionsDirectory) {
  fs::create_directories(root_ / "real" / "versions" / "release-7");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  // The given directory goes through the link while the executable path does not, so the two share
  // no common start as written. `versionOf` can find release-7 only because the versions directory
  // is resolved before the comparison.
  EXPECT_EQ(resolved(path("link/versions")), path("real/versions"));
  std::set<std::string> running;
  // The system reports executables with links resolved.
  versionOf(path("link/versions"), path("real/versions/release-7/Corvanthiel.exe"), running);
  EXPECT_EQ(running, std::set<std::string>{"release-7"});
}
#endif

TEST_F(PlatformTest, ResolvedGivesThePathItselfWhenItCannotBeResolved) {
  // Failure to resolve is no error: the caller gets its own text back unchanged and can go on with
  // it.
  EXPECT_EQ(resolved(path("does/not/exist")), path("does/not/exist"));
}

// ---- contextReader -------------------------------------------------------------------

class countingReader : public base::Reader {
 public:
  // Delivers at most three bytes a call and neither ends nor fails. An end or an error seen
  // through the wrapper must therefore come from the wrapper itself.
  base::ReadResult Read(std::span<std::uint8_t> buffer) override {
    ++calls;
    base::ReadResult r;
    r.count = std::min<size_t>(buffer.size(), 3);
    for (size_t i = 0; i < r.count; ++i) buffer[i] = 'x';
    return r;
  }
  // Counts calls, so a test can tell that a read was stopped before it reached this reader.
  int calls = 0;
};

TEST(ContextReader, ReadsUntilTheContextIsCancelled) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  countingReader inner;
  // Wraps the reader without taking ownership, so `inner` has to outlive `r`; the test reads its
  // counter afterwards. The next test uses the other form and hands the reader over in a
  // `unique_ptr`.
  contextReader r(ctx, inner);
  std::uint8_t buf[8];
  auto first = r.Read(buf);
  // The buffer has room for eight bytes but the inner reader gives three, and the short count is
  // passed on as it is.
  EXPECT_EQ(first.count, 3u);
  EXPECT_FALSE(first.error.has_value());
  EXPECT_FALSE(r.Done());

  cancel();
  auto second = r.Read(buf);
  EXPECT_EQ(second.count, 0u);
  ASSERT_TRUE(second.error.has_value());
  EXPECT_TRUE(base::Is(*second.error, base::Kind::Cancelled)) << second.error->text();
  EXPECT_EQ(inner.calls, 1);  // the wrapped reader was not read again
  EXPECT_TRUE(r.Done());
  EXPECT_TRUE(r.Err().has_value());
}

TEST(ContextReader, ReportsAnExpiredDeadline) {
  // The deadline is the current time and has passed by the time of the read. The error kind must
  // be `DeadlineExceeded`, so a caller can tell running out of time from being cancelled.
  auto [ctx, cancel] = base::Context::WithDeadline(base::Context::Background(), base::Clock::now());
  contextReader r(ctx, std::make_unique<countingReader>());
  std::uint8_t buf[8];
  auto res = r.Read(buf);
  EXPECT_EQ(res.count, 0u);
  ASSERT_TRUE(res.error.has_value());
  EXPECT_TRUE(base::Is(*res.error, base::Kind::DeadlineExceeded)) << res.error->text();
  EXPECT_TRUE(r.Deadline().has_value());
}

// ---- file helpers -----------------------------------------------------------------------

TEST_F(PlatformTest, FileHelpers) {
  auto missing = fileSize(path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::Kind::NotFound));
  // `rfind` with position 0 looks only at the start of the string, so a result of 0 means that the
  // text begins with this prefix.
  EXPECT_EQ(missing.error().text().rfind("stat " + path("missing") + ": ", 0), 0u) << missing.error().text();

  // Removing a file that is not there counts as success, since the wanted state already holds.
  // Asking for its size is an error.
  EXPECT_TRUE(removeFile(path("missing")).has_value());
  put(path("f"), "12345");
  EXPECT_EQ(fileSize(path("f")).value_or(-1), 5);
  EXPECT_TRUE(removeFile(path("f")).has_value());
  EXPECT_FALSE(fs::exists(root_ / "f"));

  ASSERT_TRUE(MakeDirs(path("d/e"), 0755).has_value());
  EXPECT_TRUE(MakeDirs(path("d/e"), 0755).has_value());  // already there
  // `MakeDirs` accepts a directory that is already there, `makeDir` does not. With the strict call
  // a caller knows that it created the directory itself.
  auto again = makeDir(path("d/e"), 0700);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(base::Is(again.error(), base::Kind::AlreadyExists)) << again.error().text();
}

TEST_F(PlatformTest, FileWriterModesAndFileReader) {
  const std::string p = path("part");
  {
    auto w = FileWriter::open(p, FileWriter::Mode::Exclusive);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    ASSERT_TRUE(w->write(std::string_view("abc")).has_value());
    ASSERT_TRUE(w->sync().has_value());
    ASSERT_TRUE(w->close().has_value());
    // A second `close` succeeds and does nothing, so an explicit close can be followed by another
    // one on a cleanup path.
    EXPECT_TRUE(w->close().has_value());
  }
  auto exclusive = FileWriter::open(p, FileWriter::Mode::Exclusive);
  ASSERT_FALSE(exclusive.has_value());
  EXPECT_TRUE(base::Is(exclusive.error(), base::Kind::AlreadyExists)) << exclusive.error().text();
  {
    // Appending keeps the "abc" from the first writer. This writer is not closed by hand; the end
    // of the block does it before the content is checked.
    auto w = FileWriter::open(p, FileWriter::Mode::Append);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    ASSERT_TRUE(w->write(std::string_view("def")).has_value());
  }
  EXPECT_EQ(content(p), "abcdef");

  auto r = openFile(p);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto all = base::ReadAll(**r);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(base::AsText(*all), "abcdef");

  {
    // Truncating drops the six old bytes first. Were the file merely written from the start, it
    // would read "gbcdef".
    auto w = FileWriter::open(p, FileWriter::Mode::Truncate);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    ASSERT_TRUE(w->write(std::string_view("g")).has_value());
  }
  EXPECT_EQ(content(p), "g");

  auto none = openFile(path("missing"));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::Is(none.error(), base::Kind::NotFound));
}

// Writes far longer than what one system call is given arrive whole and in
// place, by position and at the end alike.
TEST_F(PlatformTest, LongWritesArriveWholeAndInPlace) {
  // Fills a string with a pattern that repeats after 251 bytes; with seed 1 it begins 1, 132, 12.
  // As 251 is a prime, the pattern does not line up with power-of-two block sizes, so a block that
  // is lost, repeated or misplaced changes the result.
  auto bytes = [](std::size_t n, unsigned seed) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + seed) % 251);
    return b;
  };
  // The lengths are 614403, 1048581 and 307200 bytes, and different seeds tell the parts apart.
  // The tail is written first, at offset 614410, so the head later fills the space before it up to
  // the gap. With the seven zero bytes the file ends at 1970191 bytes.
  const std::string head = bytes(600 * 1024 + 3, 1), tail = bytes(1024 * 1024 + 5, 7), end = bytes(300 * 1024, 3);
  const std::string p = path("long");
  {
    auto w = FileWriter::open(p, FileWriter::Mode::Truncate);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    // Out of order, with a gap of 7 bytes that stays zero.
    ASSERT_TRUE(w->writeAt(base::AsBytes(tail), static_cast<std::int64_t>(head.size()) + 7).has_value());
    ASSERT_TRUE(w->writeAt(base::AsBytes(head), 0).has_value());
    ASSERT_TRUE(w->close().has_value());
  }
  {
    auto w = FileWriter::open(p, FileWriter::Mode::Append);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    // This is a new writer that has not been told any position; append mode puts the data after
    // the tail.
    ASSERT_TRUE(w->write(end).has_value());
  }
  const std::string got = content(p);
  const std::string want = head + std::string(7, '\0') + tail + end;
  ASSERT_EQ(got.size(), want.size());
  // Compared as a plain condition because `EXPECT_EQ` would print both strings on failure, almost
  // two megabytes each.
  EXPECT_TRUE(got == want);
}

TEST(FsPath, RoundTripsUtf8) {
  // The name holds characters of two and three bytes. On Windows a `std::filesystem::path` made
  // directly from a narrow string would be read in the system's code page, so the conversion has
  // to treat the text as UTF-8 in both directions.
  const std::string name = "versions/r\xc3\xa9lease-\xe2\x82\xac";
  EXPECT_EQ(pathText(fsPath(name)), name);
}

}  // namespace
}  // namespace updater
