/*
 * Exercises the pruning code against real files in a temporary installation directory. A test lays
 * out versions, manifests and cached chunks, then runs prune, Clean or one of the helpers, and
 * checks three things: the bytes reported as freed, the names reported as deferred, and what is
 * left on disk. Manifests are properly signed fixture releases, so they pass the same verification
 * as installed ones. Which versions count as running comes from the shared fake file services, so
 * a test sets that answer before it calls prune. Tests of Clean write current.json first where
 * they need to get past its early return.
 */
#include "updater/cleanup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "updater/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "testsupport/file_faults.h"
#include "testsupport/release_fixture.h"
#include "testsupport/temp_dir.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::BuildRelease;
using testsupport::FixtureRelease;

class CleanupTest : public ::testing::Test {
 protected:
  // Hands out the same faults object each time, so a running-versions answer set after one call is
  // still seen through every Config. The test public key has to match the key BuildRelease signs
  // with, or no stored manifest would verify and the cache would stay untouched.
  Config config() const {
    return Config{"http://127.0.0.1:1", dir.str(), "stable", testsupport::TestPublicKey(), {}, faults};
  }

  // Writes `size` bytes at the installation-relative path; returns the size.
  std::int64_t put(const std::string& rel, std::size_t size, unsigned seed = 1) {
    // Missing parent directories are created and an existing file is truncated, so a second put on
    // the same path replaces the content. The temporary stream closes at the end of its statement,
    // which puts the bytes on disk before the caller goes on. Returning the size lets a test add
    // up the bytes it expects to be freed.
    fs::path p = dir / rel;
    fs::create_directories(p.parent_path());
    base::Bytes b = testsupport::TestBytes(size, seed);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<std::int64_t>(size);
  }

  // A signed release with one file of distinct content, stored as manifests/<name>.
  FixtureRelease storeManifest(const std::string& name, unsigned seed) {
    // The seed drives the file content, so different seeds give different chunk digests. Without
    // that, a chunk of a removed release could also be needed by a kept one and would stay in the
    // cache.
    FixtureRelease r = BuildRelease("v" + std::to_string(seed), "stable", seed,
                                    {{"Corvanthiel.exe", testsupport::TestBytes(64, seed)}});
    fs::create_directories(dir / "manifests");
    std::ofstream(dir / "manifests" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.envelope.data()), static_cast<std::streamsize>(r.envelope.size()));
    return r;
  }

  // Relies on the release having at least one file with one chunk, which storeManifest's single
  // 64-byte file provides.
  static std::string digestOf(const FixtureRelease& r) { return r.manifest.Files[0].Chunks[0].SHA256; }

  // Looks at the entry itself, so a link counts as present even when its target is gone.
  bool exists(const std::string& rel) const { return fs::exists(fs::symlink_status(dir / rel)); }

  // With a previous directory set, prune needs both release-1.json and release-2.json to be
  // readable before it touches the cache. Tests that store only release-1.json build their own
  // State instead.
  State kept() const {
    State s;
    s.Directory = "release-1";
    s.PreviousDirectory = "release-2";
    return s;
  }

  testsupport::TempDir dir;
  // The file services of every config(): the platform's until a test puts
  // its own answers in.
  std::shared_ptr<testsupport::FileFaults> faults = std::make_shared<testsupport::FileFaults>();
};

TEST_F(CleanupTest, KeepsCurrentPreviousAndPendingAndRemovesTheRest) {
  put("versions/release-1/Corvanthiel.exe", 10);
  put("versions/release-2/Corvanthiel.exe", 20);
  std::int64_t freed = put("versions/release-3/Corvanthiel.exe", 300) + put("versions/release-3/data/x.bin", 33);
  // Already carries the removal prefix, as after an interrupted pass, so it is deleted in place
  // without another rename.
  freed += put("versions/.remove-release-5/left.bin", 50);
  // A plain file among the versions is skipped, because only real directories are candidates.
  put("versions/notes.txt", 7);

  FixtureRelease current = storeManifest("release-1.json", 1);
  FixtureRelease previous = storeManifest("release-2.json", 2);
  FixtureRelease pending = storeManifest(".pending.json", 3);
  FixtureRelease old = storeManifest("release-3.json", 4);
  // A removed manifest frees the size of its whole envelope, so that is what the expected total
  // needs.
  freed += static_cast<std::int64_t>(old.envelope.size());
  freed += static_cast<std::int64_t>(storeManifest("old-1.json", 5).envelope.size());
  put("manifests/notes.txt", 5);
  // Has the .json ending and is not in the keep set, so it survives only because its stem is not
  // accepted as a directory name.
  put("manifests/_x.json", 5);

  put("cache/" + digestOf(current), 11);
  // The .part suffix is stripped before the digest is looked up, so a partial download of a needed
  // chunk stays.
  put("cache/" + digestOf(previous) + ".part", 12);
  put("cache/" + digestOf(pending), 13);
  freed += put("cache/" + digestOf(old), 14) + put("cache/" + digestOf(old) + ".part", 15);
  // Upper-case digits are not a cache name (a digest of its own: Windows
  // names ignore case).
  std::string upper = hash(std::string_view("unrelated"));
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  put("cache/" + upper, 16);
  put("cache/readme", 17);

  faults->runningVersions = testsupport::RunningFrom({});
  Cleanup got = prune(base::Context::Background(), config(), kept());
  EXPECT_EQ(got.FreedBytes, freed);
  EXPECT_TRUE(got.Deferred.empty());

  // The .remove-release-3 entry checks that the name the version was moved to is gone as well, not
  // just the original one.
  for (const char* gone : {"versions/release-3", "versions/.remove-release-3", "versions/.remove-release-5",
                           "manifests/release-3.json", "manifests/old-1.json"}) {
    EXPECT_FALSE(exists(gone)) << gone;
  }
  EXPECT_FALSE(exists("cache/" + digestOf(old)));
  EXPECT_FALSE(exists("cache/" + digestOf(old) + ".part"));
  for (const std::string& stays : std::vector<std::string>{
           "versions/release-1/Corvanthiel.exe", "versions/release-2/Corvanthiel.exe", "versions/notes.txt",
           "manifests/release-1.json", "manifests/release-2.json", "manifests/.pending.json", "manifests/notes.txt",
           "manifests/_x.json", "cache/" + digestOf(current), "cache/" + digestOf(previous) + ".part",
           "cache/" + digestOf(pending), "cache/" + upper, "cache/readme"}) {
    EXPECT_TRUE(exists(stays)) << stays;
  }

  // A second pass finds nothing more to do.
  Cleanup again = prune(base::Context::Background(), config(), kept());
  EXPECT_EQ(again.FreedBytes, 0);
  EXPECT_TRUE(again.Deferred.empty());
}

// The directory is spelled Release-7 while the running set holds release-7. The lookup lower-cases
// the name, but the deferred entry keeps the spelling on disk. The 80 bytes of release-8 are all
// that is freed, since the only manifest is a kept one.
TEST_F(CleanupTest, ARunningVersionIsDeferredUnderItsOwnName) {
  storeManifest("release-1.json", 1);
  put("versions/release-1/Corvanthiel.exe", 10);
  put("versions/Release-7/Corvanthiel.exe", 70);
  std::int64_t freed = put("versions/release-8/Corvanthiel.exe", 80);
  faults->runningVersions = testsupport::RunningFrom({"release-7"});  // lower-cased, as runningVersions reports
  State s;
  s.Directory = "release-1";
  Cleanup got = prune(base::Context::Background(), config(), s);
  EXPECT_EQ(got.Deferred, std::vector<std::string>{"versions/Release-7"});
  EXPECT_EQ(got.FreedBytes, freed);
  EXPECT_TRUE(exists("versions/Release-7/Corvanthiel.exe"));
  // The running check comes before the rename, so a version in use is not even moved aside.
  EXPECT_FALSE(exists("versions/.remove-Release-7"));
  EXPECT_FALSE(exists("versions/release-8"));
}

TEST_F(CleanupTest, AnUnreadableKeptManifestLeavesTheCacheAlone) {
  storeManifest("release-1.json", 1);
  FixtureRelease previous = storeManifest("release-2.json", 2);
  std::string orphan = digestOf(storeManifest("release-9.json", 9));
  put("cache/" + orphan, 10);
  put("versions/release-9/Corvanthiel.exe", 5);
  faults->runningVersions = testsupport::RunningFrom({});

  struct Case {
    const char* name;
    std::function<void()> damage;
  } cases[] = {
      {"deleted", [&] { fs::remove(dir / "manifests/release-2.json"); }},
      {"damaged", [&] { put("manifests/release-2.json", 100); }},
  };
  // The cases share one installation and run in order: the second writes 100 unsigned bytes where
  // the first deleted the manifest. Versions and manifests of release-9 are already gone by then.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    prune(base::Context::Background(), config(), kept());
    EXPECT_TRUE(exists("cache/" + orphan));
    EXPECT_FALSE(exists("versions/release-9"));  // versions and manifests are still pruned
    EXPECT_FALSE(exists("manifests/release-9.json"));
  }
}

TEST_F(CleanupTest, ACancelledPassRemovesNothingAndCleanReportsNoError) {
  put("versions/release-1/Corvanthiel.exe", 10);
  put("versions/release-3/Corvanthiel.exe", 30);
  storeManifest("release-1.json", 1);
  storeManifest("release-3.json", 3);
  State s;
  s.Directory = "release-1";
  s.Version = "v1";
  // Clean returns early when current.json is absent, so it must exist for the cancelled context to
  // reach the pruning at all.
  std::ofstream(dir / "current.json", std::ios::binary) << encodeState(s);
  faults->runningVersions = testsupport::RunningFrom({});

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  // The context is tested before each removal. pruneVersions stops at release-3, pruneManifests
  // fails with the context's error, and prune turns that into a plain, empty record.
  auto got = Clean(ctx, config());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(got->FreedBytes, 0);
  EXPECT_TRUE(got->Deferred.empty());
  EXPECT_TRUE(exists("versions/release-3/Corvanthiel.exe"));
  EXPECT_TRUE(exists("manifests/release-3.json"));

  auto done = Clean(base::Context::Background(), config());
  ASSERT_TRUE(done.has_value()) << done.error().text();
  // More than 30 because the envelope of release-3.json is counted on top of the version's 30
  // bytes.
  EXPECT_GT(done->FreedBytes, 30);
  EXPECT_FALSE(exists("versions/release-3"));
  EXPECT_FALSE(exists("manifests/release-3.json"));
}

TEST_F(CleanupTest, CleanWithoutAnInstallationOrWithBadInput) {
  auto empty = Clean(base::Context::Background(), config());
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_EQ(empty->FreedBytes, 0);
  EXPECT_TRUE(empty->Deferred.empty());
  EXPECT_FALSE(exists("update.lock")) << "no lock is taken when nothing is installed";

  Config bad = config();
  // Leaves 31 bytes, one short of the 32 that Clean demands before it looks at the disk.
  bad.PublicKey.pop_back();
  auto badKey = Clean(base::Context::Background(), bad);
  ASSERT_FALSE(badKey.has_value());
  EXPECT_EQ(badKey.error().text(), "invalid updater configuration");
  bad = config();
  bad.InstallDir.clear();
  ASSERT_FALSE(Clean(base::Context::Background(), bad).has_value());

  // The state file is present but names a directory that is not acceptable. Only a NotFound error
  // becomes an empty record; this one is passed on to the caller.
  std::ofstream(dir / "current.json") << R"({"version":"1","directory":".hidden"})";
  auto invalid = Clean(base::Context::Background(), config());
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().text(), "invalid installed state");
}

TEST_F(CleanupTest, CleanWaitsForNobodyWhileAnotherOperationHoldsTheLock) {
  put("versions/release-3/Corvanthiel.exe", 30);
  State s;
  s.Directory = "release-1";
  std::ofstream(dir / "current.json", std::ios::binary) << encodeState(s);
  // Must stay alive across the call to Clean. The state file written above matters too: without it
  // Clean would return an empty record before trying the lock.
  auto held = lock(dir.str());
  ASSERT_TRUE(held.has_value()) << held.error().text();
  auto got = Clean(base::Context::Background(), config());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().text().starts_with("another update is active: ")) << got.error().text();
  EXPECT_TRUE(exists("versions/release-3/Corvanthiel.exe"));
}

TEST_F(CleanupTest, TreeHelpers) {
  put("t/a", 5);
  put("t/b/c", 7);
  put("t/b/d/e", 11);
  // 5 + 7 + 11 bytes over three levels; a missing path adds up to 0 rather than failing.
  EXPECT_EQ(treeBytes((dir / "t").string()), 23);
  EXPECT_EQ(treeBytes((dir / "missing").string()), 0);

  auto [entries, ok] = ownedDir(pathText(dir / "t"));
  ASSERT_TRUE(ok);
  // Only the direct children are listed, sorted by name: a, then b.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_TRUE(entries[0].regular);
  EXPECT_EQ(entries[1].name, "b");
  EXPECT_TRUE(entries[1].directory);
  EXPECT_FALSE(ownedDir(pathText(dir / "t/a")).second);
  EXPECT_FALSE(ownedDir(pathText(dir / "missing")).second);

  Cleanup record;
  EXPECT_TRUE(removeTree(record, pathText(dir / "t")));
  EXPECT_EQ(record.FreedBytes, 23);
  EXPECT_FALSE(exists("t"));

  put("f", 9);
  removeFile(record, pathText(dir / "f"), "cache/f");
  removeFile(record, pathText(dir / "gone"), "cache/gone");  // a missing file: nothing counted or deferred
  // The record accumulates across calls: 23 from the tree plus 9 from f.
  EXPECT_EQ(record.FreedBytes, 32);
  EXPECT_TRUE(record.Deferred.empty());
}

// Removing a name of a file that keeps another frees nothing; a file whose
// names are all in the tree counts once, with its last name.
TEST_F(CleanupTest, ATreeFreesOnlyTheFilesItHeldTheLastNamesOf) {
  put("t/plain", 11);
  put("t/shared", 5);
  put("t/twice", 7);
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "t/sub");
  ASSERT_TRUE(linkFile(pathText(dir / "t/shared"), pathText(dir / "elsewhere/shared")).has_value());
  ASSERT_TRUE(linkFile(pathText(dir / "t/twice"), pathText(dir / "t/sub/twice-again")).has_value());
  Cleanup record;
  EXPECT_TRUE(removeTree(record, pathText(dir / "t")));
  // t/shared still has a name elsewhere and adds nothing. t/twice has two names inside the tree:
  // whichever goes first sees a count of 2 and adds nothing, the other sees 1 and adds 7. The
  // listing order therefore does not matter.
  EXPECT_EQ(record.FreedBytes, 11 + 7);
  EXPECT_FALSE(exists("t"));
  EXPECT_EQ(fs::file_size(dir / "elsewhere/shared"), 5u) << "the other name still reaches the file";
  EXPECT_EQ(namesOf(pathText(dir / "elsewhere/shared")).value_or(0), 1u);
}

// The version cannot take its removal name because a file already has it. It is deferred and left
// whole instead of being deleted under its own name. The blocking file is no directory, so it is
// skipped too.
TEST_F(CleanupTest, AFailedRenameDefersTheDirectoryUnderItsOwnName) {
  storeManifest("release-1.json", 1);
  put("versions/release-1/Corvanthiel.exe", 10);
  put("versions/release-3/Corvanthiel.exe", 30);
  put("versions/.remove-release-3", 3);  // a file in the way of the move
  faults->runningVersions = testsupport::RunningFrom({});
  State s;
  s.Directory = "release-1";
  Cleanup got = prune(base::Context::Background(), config(), s);
  EXPECT_EQ(got.Deferred, std::vector<std::string>{"versions/release-3"});
  EXPECT_EQ(got.FreedBytes, 0);
  EXPECT_TRUE(exists("versions/release-3/Corvanthiel.exe"));
  EXPECT_TRUE(exists("versions/.remove-release-3"));
}

// Keeps one file of a tree from being deleted for as long as it lives.
class undeletable {
 public:
  explicit undeletable(const fs::path& file) {
#ifdef _WIN32
    // A share mode of 0 keeps others from opening the file, for deletion as well, until the handle
    // is closed.
    handle_ = CreateFileW(file.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
#else
    // On POSIX systems removing a name needs write permission on its directory, not on the file.
    // This therefore protects every entry directly inside that directory, and the file itself need
    // not exist.
    dir_ = file.parent_path();
    ::chmod(dir_.c_str(), 0555);
#endif
  }
  // Lifts the block, so that a later pass can remove what was held.
  ~undeletable() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
    ::chmod(dir_.c_str(), 0755);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  fs::path dir_;
#endif
};

TEST_F(CleanupTest, FilesThatCannotBeRemovedAreDeferredAndOnlyWhatWentAwayCounts) {
#ifndef _WIN32
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
#endif
  storeManifest("release-1.json", 1);
  put("versions/release-1/Corvanthiel.exe", 10);
  // Left over from an earlier pass, so no rename is involved.
  std::int64_t removable =
      put("versions/.remove-release-3/Corvanthiel.exe", 30) + put("versions/.remove-release-3/a/gone.bin", 40);
  // Sits in a directory of its own, because the POSIX block covers all siblings of the held file.
  put("versions/.remove-release-3/b/held.bin", 50);
  std::string orphan = digestOf(storeManifest("release-9.json", 9));
  removable += static_cast<std::int64_t>(fs::file_size(dir / "manifests/release-9.json"));
  put("cache/" + orphan, 20);
  faults->runningVersions = testsupport::RunningFrom({});
  State s;
  s.Directory = "release-1";
  {
    // The blocks last until the end of this scope, so the pass after it runs without them.
    undeletable heldFile(dir / "versions/.remove-release-3/b/held.bin");
#ifdef _WIN32
    undeletable heldChunk(dir / "cache" / orphan);
#else
    undeletable heldChunk(dir / "cache/x");  // makes cache/ itself read-only
#endif
    Cleanup got = prune(base::Context::Background(), config(), s);
    // The failure of b/held.bin also keeps b and the tree's root, yet only the root is reported.
    // Versions come before the cache because prune works in that order.
    EXPECT_EQ(got.Deferred, (std::vector<std::string>{"versions/.remove-release-3", "cache/" + orphan}));
    EXPECT_EQ(got.FreedBytes, removable);
    EXPECT_TRUE(exists("versions/.remove-release-3/b/held.bin"));
    EXPECT_FALSE(exists("versions/.remove-release-3/a"));
  }
  // The next pass finishes the job.
  Cleanup next = prune(base::Context::Background(), config(), s);
  EXPECT_TRUE(next.Deferred.empty());
  // Only the two held files are left to count; the other sizes went into the first pass's record.
  EXPECT_EQ(next.FreedBytes, 50 + 20);
  EXPECT_FALSE(exists("versions/.remove-release-3"));
  EXPECT_FALSE(exists("cache/" + orphan));
}

#ifndef _WIN32
TEST_F(CleanupTest, LinksAreNeverFollowedNorRemoved) {
  testsupport::TempDir outside;
  fs::create_directories(outside / "game");
  std::ofstream(outside / "game/keep.bin") << "precious";
  storeManifest("release-1.json", 1);
  put("versions/release-1/Corvanthiel.exe", 10);
  // A link in place of a version is passed over, neither removed nor deferred.
  fs::create_directory_symlink(outside / "game", dir / "versions/release-4");
  put("versions/release-5/Corvanthiel.exe", 10);
  // A link inside a version that is being removed goes with it, but as a link: the directory it
  // points to keeps its content.
  fs::create_directory_symlink(outside / "game", dir / "versions/release-5/inner");
  FixtureRelease unkept = storeManifest("release-6.json", 6);
  std::string digest = digestOf(unkept);
  fs::create_directories(dir / "cache");
  // Named like a chunk that no kept manifest needs, so it stays only because it is not a regular
  // file.
  fs::create_symlink(outside / "game/keep.bin", dir / "cache" / digest);
  faults->runningVersions = testsupport::RunningFrom({});

  State s;
  s.Directory = "release-1";
  Cleanup got = prune(base::Context::Background(), config(), s);
  EXPECT_TRUE(got.Deferred.empty());
  // release-5's one file and the unkept manifest; links count nothing.
  EXPECT_EQ(got.FreedBytes, 10 + static_cast<std::int64_t>(unkept.envelope.size()));
  EXPECT_TRUE(fs::is_symlink(dir / "versions/release-4"));
  EXPECT_TRUE(fs::is_symlink(dir / "cache" / digest));
  EXPECT_FALSE(exists("versions/release-5"));
  EXPECT_TRUE(fs::exists(outside / "game/keep.bin"));
}
#endif

}  // namespace
}  // namespace updater
