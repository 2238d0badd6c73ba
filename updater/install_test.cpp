#include "updater/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "testsupport/dir_link.h"
#include "testsupport/file_faults.h"
#include "testsupport/hang_watchdog.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/check.h"
#include "updater/cleanup.h"
#include "updater/manifest_json.h"
#include "updater/platform.h"
#include "updater/rollback.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::BuildRelease;
using testsupport::FixtureRelease;

// Collects the phases of the snapshots a callback receives.
struct phaseLog {
  std::mutex mu;
  std::vector<std::string> phases;
  ProgressFunc callback() {
    return [this](const Progress& p) {
      std::lock_guard lock(mu);
      if (phases.empty() || phases.back() != p.Phase) phases.push_back(p.Phase);
    };
  }
};

using testsupport::FreeBytes;
using testsupport::RunningFrom;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::ReleaseServer::Start();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
  }

  Config config() const {
    return Config{
        server->url(), dir.str(), "stable", testsupport::TestPublicKey(), NewHttpClient(std::chrono::seconds(30)),
        faults};
  }

  // A release: the executable, a three-chunk data file, an empty file, and a
  // file whose only chunk is also the data file's last one.
  FixtureRelease release(std::string version, std::int64_t sequence, unsigned seed) {
    base::Bytes data = testsupport::TestBytes(2500, seed);
    base::Bytes tail(data.begin() + 2000, data.end());
    return BuildRelease(std::move(version), "stable", sequence,
                        {{"Corvanthiel.exe", testsupport::TestBytes(700, 100)},
                         {"data/a.bin", data},
                         {"data/empty.txt", {}},
                         {"data/b/tail.bin", tail}},
                        1000);
  }

  std::size_t chunkRequests() const {
    std::size_t n = 0;
    for (const auto& r : server->requests()) n += r.path.starts_with("/chunks/") ? 1 : 0;
    return n;
  }

  std::string currentJson() const {
    auto b = base::ReadFile(pathText(dir / "current.json"));
    return b ? std::string(base::AsText(*b)) : std::string();
  }

  std::set<std::string> names(const std::string& rel) const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / rel, ec)) out.insert(pathText(e.path().filename()));
    return out;
  }

  void expectInstalled(const State& s, const FixtureRelease& r) {
    for (const auto& f : r.manifest.Files) {
      auto b = base::ReadFile(pathText(dir / "versions" / s.Directory / fsPath(f.Path)));
      ASSERT_TRUE(b.has_value()) << f.Path;
      EXPECT_EQ(hash(*b), f.SHA256) << f.Path;
    }
  }

  std::unique_ptr<testsupport::ReleaseServer> server;
  testsupport::TempDir dir;
  // The file services of every config(): the platform's until a test puts
  // its own answers in.
  std::shared_ptr<testsupport::FileFaults> faults = std::make_shared<testsupport::FileFaults>();
};

TEST_F(InstallTest, FirstInstallBuildsTheReleaseAndSwitchesToIt) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  phaseLog log;
  auto s = Update(base::Context::Background(), log.callback(), config());
  ASSERT_TRUE(s.has_value()) << s.error().text();

  EXPECT_EQ(s->Version, "1.0");
  EXPECT_EQ(s->Channel, "stable");
  EXPECT_EQ(s->Sequence, 5);
  EXPECT_TRUE(s->Directory.starts_with("release-")) << s->Directory;
  EXPECT_TRUE(s->Previous.empty());
  EXPECT_TRUE(s->PreviousDirectory.empty());
  EXPECT_EQ(s->HighWater, (std::map<std::string, std::int64_t>{{"stable", 5}}));
  EXPECT_EQ(s->HighWaterHash, (std::map<std::string, std::string>{{"stable", hash(a.envelope)}}));
  EXPECT_EQ(fs::path(s->Executable), fs::absolute(dir / "versions" / s->Directory / "Corvanthiel.exe"));
  expectInstalled(*s, a);

  EXPECT_EQ(currentJson(), encodeState(*s));
  EXPECT_EQ(names("manifests"), std::set<std::string>{s->Directory + ".json"});
  EXPECT_EQ(names("versions"), std::set<std::string>{s->Directory});
  EXPECT_EQ(base::ReadFile(pathText(dir / "manifests" / (s->Directory + ".json"))).value(), a.envelope);
  // The shared chunk is fetched once, and every chunk stays in the cache.
  EXPECT_EQ(chunkRequests(), a.chunks.size());
  for (const auto& [digest, frame] : a.chunks) EXPECT_TRUE(fs::exists(dir / "cache" / digest)) << digest;
  ASSERT_FALSE(log.phases.empty());
  EXPECT_EQ(log.phases.back(), "complete");
  EXPECT_NE(std::find(log.phases.begin(), log.phases.end(), "cleanup"), log.phases.end());
}

TEST_F(InstallTest, TheTotalCountsARepeatedChunkOnce) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  std::int64_t total = 0;
  std::mutex mu;
  auto s = Update(
      base::Context::Background(),
      [&](const Progress& p) {
        std::lock_guard lock(mu);
        total = p.TotalBytes;
      },
      config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  std::int64_t distinct = 0;
  for (const auto& [digest, frame] : a.chunks) distinct += static_cast<std::int64_t>(frame.size());
  EXPECT_EQ(total, distinct);
}

TEST_F(InstallTest, TheSameReleaseIsOnlyVerifiedAndCleanedUp) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  auto first = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const std::string before = currentJson();
  fs::create_directories(dir / "versions/release-999");  // something for the cleanup
  server->clearRequests();

  phaseLog log;
  auto again = Update(base::Context::Background(), log.callback(), config());
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(log.phases, (std::vector<std::string>{"verify", "cleanup", "complete"}));
  EXPECT_EQ(again->Directory, first->Directory);
  EXPECT_EQ(currentJson(), before);
  EXPECT_EQ(chunkRequests(), 0u);
  EXPECT_EQ(names("versions"), std::set<std::string>{first->Directory});
}

TEST_F(InstallTest, ADamagedInstallationIsRebuiltAndKeepsTheRollbackTarget) {
  FixtureRelease a = release("1.0", 5, 1);
  FixtureRelease b = release("2.0", 6, 2);
  testsupport::Serve(*server, a);
  auto first = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(first.has_value()) << first.error().text();

  // With nothing before it, a rebuilt first install has no rollback target:
  // the damaged copy is not one.
  std::ofstream(dir / "versions" / first->Directory / "data/a.bin", std::ios::binary | std::ios::in) << "X";
  auto rebuilt = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().text();
  EXPECT_NE(rebuilt->Directory, first->Directory);
  EXPECT_EQ(rebuilt->Previous, "");
  EXPECT_EQ(rebuilt->PreviousDirectory, "");
  EXPECT_EQ(names("versions"), std::set<std::string>{rebuilt->Directory});

  testsupport::Serve(*server, b);
  auto second = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(second.has_value()) << second.error().text();
  ASSERT_EQ(second->PreviousDirectory, rebuilt->Directory);

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  } cases[] = {
      {"altered", [](const fs::path& v) { std::ofstream(v / "data/a.bin", std::ios::binary | std::ios::in) << "X"; }},
      {"deleted", [](const fs::path& v) { fs::remove(v / "data/b/tail.bin"); }},
      {"truncated", [](const fs::path& v) { fs::resize_file(v / "Corvanthiel.exe", 10); }},
  };
  State installed = *second;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage(dir / "versions" / installed.Directory);
    server->clearRequests();
    auto s = Update(base::Context::Background(), nullptr, config());
    ASSERT_TRUE(s.has_value()) << s.error().text();
    EXPECT_NE(s->Directory, installed.Directory);
    EXPECT_EQ(s->Version, "2.0");
    EXPECT_EQ(s->Previous, "1.0");
    EXPECT_EQ(s->PreviousDirectory, rebuilt->Directory);
    expectInstalled(*s, b);
    EXPECT_EQ(chunkRequests(), 0u) << "every chunk comes from the cache";
    // The damaged copy is neither current nor previous: pruned.
    EXPECT_EQ(names("versions"), (std::set<std::string>{rebuilt->Directory, s->Directory}));
    installed = *s;
  }

  auto back = Rollback(base::Context::Background(), config());
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->Version, "1.0");
  EXPECT_EQ(back->Directory, rebuilt->Directory);
  EXPECT_EQ(back->Previous, "2.0");
  expectInstalled(*back, a);
}

TEST_F(InstallTest, EveryNewDirectoryIsFlushedOnceBeforeTheSwitch) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  ASSERT_TRUE(Update(base::Context::Background(), nullptr, config()).has_value());
  const std::string before = currentJson();

  FixtureRelease b = release("2.0", 6, 2);
  testsupport::Serve(*server, b);
  std::vector<std::pair<std::string, std::string>> synced;  // directory, current.json at that moment
  std::optional<base::Result<State>> s;
  {
    faults->syncDir = [&](std::string_view d) {
      synced.emplace_back(pathText(fsPath(d).lexically_normal()), currentJson());
      faults->real->SyncDir(d);
    };
    s = Update(base::Context::Background(), nullptr, config());
    faults->syncDir = nullptr;
  }
  ASSERT_TRUE(s->has_value()) << (*s).error().text();

  auto norm = [](const fs::path& p) { return pathText(p.lexically_normal()); };
  const fs::path v = dir / "versions" / (*s)->Directory;
  std::multiset<std::string> got;
  for (const auto& [d, json] : synced) {
    got.insert(d);
    EXPECT_EQ(json, before) << d << " was flushed after the switch";
  }
  // One flush per directory of the new version (not per file), and the
  // entries of the version directory and of versions/.
  EXPECT_EQ(got, (std::multiset<std::string>{norm(v), norm(v / "data"), norm(v / "data" / "b"), norm(dir / "versions"),
                                             norm(dir.path())}));
}

TEST_F(InstallTest, AnInstallThatDoesNotFitFailsBeforeAnyTransfer) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  std::uint64_t files = 0, chunks = 0;
  for (const auto& f : a.manifest.Files) files += static_cast<std::uint64_t>(f.Size);
  for (const auto& [digest, frame] : a.chunks) chunks += frame.size();
  const std::uint64_t envelopes = 2 * a.envelope.size();  // pending and version manifest

  {
    faults->freeSpace = FreeBytes(files + chunks + envelopes - 1);
    for (auto op : {Update, Repair}) {
      auto s = op(base::Context::Background(), nullptr, config());
      ASSERT_FALSE(s.has_value());
      EXPECT_TRUE(base::Is(s.error(), base::Kind::NoSpace)) << s.error().text();
      EXPECT_EQ(s.error().text(), "not enough space on the disk: the install needs " +
                                      std::to_string(files + chunks + envelopes) + " bytes, " +
                                      std::to_string(files + chunks + envelopes - 1) + " are free");
    }
    EXPECT_EQ(chunkRequests(), 0u);
    EXPECT_EQ(names(""), std::set<std::string>{"update.lock"}) << "nothing written";
  }
  {
    faults->freeSpace = FreeBytes(files + chunks + envelopes);
    auto s = Update(base::Context::Background(), nullptr, config());
    ASSERT_TRUE(s.has_value()) << s.error().text();
  }
  const std::string before = currentJson();
  const auto versionsBefore = names("versions");

  // Chunks in the cache are not counted, nor are the installed files that a
  // rebuild takes over: it needs room for the missing file.
  fs::remove(dir / "versions" / *versionsBefore.begin() / "data/b/tail.bin");
  const auto tail = std::ranges::find(a.manifest.Files, std::string("data/b/tail.bin"), &File::Path);
  ASSERT_NE(tail, a.manifest.Files.end());
  const auto missing = static_cast<std::uint64_t>(tail->Size);
  server->clearRequests();
  {
    faults->freeSpace = FreeBytes(missing + envelopes - 1);
    auto s = Repair(base::Context::Background(), nullptr, config());
    ASSERT_FALSE(s.has_value());
    EXPECT_TRUE(base::Is(s.error(), base::Kind::NoSpace)) << s.error().text();
    EXPECT_EQ(currentJson(), before);
    EXPECT_EQ(names("versions"), versionsBefore);
    EXPECT_FALSE(fs::exists(dir / "manifests/.pending.json"));
  }
  {
    faults->freeSpace = FreeBytes(missing + envelopes);
    auto s = Update(base::Context::Background(), nullptr, config());
    ASSERT_TRUE(s.has_value()) << s.error().text();
    expectInstalled(*s, a);
  }
  EXPECT_EQ(chunkRequests(), 0u);

  // A volume whose free space cannot be learnt does not hold an install up.
  fs::remove(dir / "versions" / *names("versions").begin() / "Corvanthiel.exe");
  faults->freeSpace = [](std::string_view) -> base::Result<std::uint64_t> {
    return base::Fail("statvfs: Function not implemented");
  };
  {
    auto s = Update(base::Context::Background(), nullptr, config());
    ASSERT_TRUE(s.has_value()) << s.error().text();
  }

  // Nor are chunks that the installed files hold: without a cache, a repair
  // reads them back from there and writes only the files. (With the game
  // running from the installed copy, every file is written anew.)
  EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
  server->clearRequests();
  faults->freeSpace = FreeBytes(files + envelopes);
  const std::string installed = *names("versions").begin();
  faults->runningVersions = RunningFrom({installed});
  auto s = Repair(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  expectInstalled(*s, a);
  EXPECT_EQ(chunkRequests(), 0u);
}

TEST_F(InstallTest, RepairRebuildsAndKeepsTheRollbackTarget) {
  FixtureRelease a = release("1.0", 5, 1);
  FixtureRelease b = release("2.0", 6, 2);
  testsupport::Serve(*server, a);
  auto first = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  testsupport::Serve(*server, b);
  auto second = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(second.has_value()) << second.error().text();
  server->clearRequests();

  auto repaired = Repair(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_NE(repaired->Directory, second->Directory);
  EXPECT_EQ(repaired->Version, "2.0");
  EXPECT_EQ(repaired->Previous, "1.0");
  EXPECT_EQ(repaired->PreviousDirectory, first->Directory);
  expectInstalled(*repaired, b);
  EXPECT_EQ(chunkRequests(), 0u);
  // The copy that was repaired is neither current nor previous: pruned.
  EXPECT_EQ(names("versions"), (std::set<std::string>{first->Directory, repaired->Directory}));
  EXPECT_EQ(names("manifests"), (std::set<std::string>{first->Directory + ".json", repaired->Directory + ".json"}));
}

#ifndef _WIN32
// The file number of a path (links followed), 0 when it cannot be examined.
ino_t inodeOf(const fs::path& p) {
  struct stat sb {};
  return ::stat(p.c_str(), &sb) == 0 ? sb.st_ino : 0;
}

TEST_F(InstallTest, ARebuildTakesOverTheIntactInstalledFilesAndWritesTheRest) {
  const base::Bytes data = testsupport::TestBytes(2500, 7);
  FixtureRelease a = BuildRelease("1.0", "stable", 5,
                                  {{"Corvanthiel.exe", testsupport::TestBytes(700, 100)},
                                   {"data/intact.bin", data},
                                   {"data/empty.txt", {}},
                                   {"data/altered.bin", testsupport::TestBytes(1800, 8)},
                                   {"data/symlinked.bin", testsupport::TestBytes(900, 9)},
                                   {"data/named-twice.bin", testsupport::TestBytes(1200, 10)},
                                   {"data/not-executable", testsupport::TestBytes(300, 11)},
                                   {"data/writable-by-all", testsupport::TestBytes(400, 12)},
                                   {"data/set-user-id", testsupport::TestBytes(500, 13)}},
                                  1000);
  testsupport::Serve(*server, a);
  auto first = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const fs::path old = dir / "versions" / first->Directory;
  fs::permissions(old / "data/not-executable", fs::perms::owner_exec, fs::perm_options::add);

  // What the installed copy holds now, and whether the rebuild may keep the
  // file as it is. A file it must not keep is written anew, so its file
  // number changes.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* path;
    std::function<void(const fs::path&)> change;  // on the file in the installed copy
    bool kept;
  } cases[] = {
      {"Corvanthiel.exe", [](const fs::path&) {}, true},
      {"data/intact.bin", [](const fs::path&) {}, true},
      {"data/empty.txt", [](const fs::path&) {}, true},
      {"data/altered.bin", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::in) << "X"; }, false},
      // The same bytes, but through a link to a file the release does not own.
      {"data/symlinked.bin",
       [&](const fs::path& p) {
         fs::rename(p, outside / "target.bin");
         fs::create_symlink(outside / "target.bin", p);
       },
       false},
      // The same bytes, but also reachable, and writable, through another name.
      {"data/named-twice.bin", [&](const fs::path& p) { fs::create_hard_link(p, outside / "second-name.bin"); }, false},
      // The same bytes, but the owner may execute a file created without that
      // right.
      {"data/not-executable", [](const fs::path&) {}, false},
      // The same bytes, but with rights no install gives: the new file must
      // not inherit them.
      {"data/writable-by-all", [](const fs::path& p) { fs::permissions(p, fs::perms(0666)); }, false},
      {"data/set-user-id", [](const fs::path& p) { ASSERT_EQ(::chmod(p.c_str(), 04644), 0); }, false},
  };
  std::map<std::string, ino_t> before;
  for (const auto& c : cases) {
    c.change(old / c.path);
    before[c.path] = inodeOf(old / c.path);
  }
  phaseLog log;
  Progress last;
  std::mutex mu;
  server->clearRequests();
  auto repaired = Repair(
      base::Context::Background(),
      [&](const Progress& p) {
        std::lock_guard lock(mu);
        last = p;
        log.callback()(p);
      },
      config());
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  expectInstalled(*repaired, a);
  EXPECT_EQ(chunkRequests(), 0u);
  EXPECT_EQ(names("versions"), std::set<std::string>{repaired->Directory}) << "the installed copy is pruned";
  // What removing that copy freed: the files that were not kept, and its
  // version manifest. A file taken over freed nothing, nor did the one that
  // keeps its second name outside (the symbolic link holds none).
  EXPECT_EQ(repaired->Pruned.FreedBytes, 1800 + 300 + 400 + 500 + static_cast<std::int64_t>(a.envelope.size()));
  EXPECT_EQ(fs::hard_link_count(outside / "second-name.bin"), 1u);
  const fs::path now = dir / "versions" / repaired->Directory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fs::symlink_status(now / c.path).type(), fs::file_type::regular);
    EXPECT_EQ(inodeOf(now / c.path) == before[c.path], c.kept);
    EXPECT_EQ(fs::hard_link_count(now / c.path), 1u) << "no other name reaches a file of the new version";
    // No right beyond those the file is created with, whether it was kept
    // or written.
    struct stat sb {};
    ASSERT_EQ(::stat((now / c.path).c_str(), &sb), 0);
    const mode_t created = std::string_view(c.path) == "Corvanthiel.exe" ? 0755 : 0644;
    EXPECT_EQ(sb.st_mode & 07777 & ~created, 0u) << std::oct << (sb.st_mode & 07777);
  }
  EXPECT_NE(fs::status(now / "Corvanthiel.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(now / "data/not-executable").permissions() & fs::perms::owner_exec, fs::perms::none);
  // Every chunk counts as verified, none of it downloaded.
  EXPECT_EQ(last.Phase, "complete");
  EXPECT_EQ(last.VerifiedBytes, last.TotalBytes);
  EXPECT_EQ(last.ReusedBytes, last.TotalBytes);
  EXPECT_EQ(last.NetworkBytes, 0);
  EXPECT_EQ(log.phases, (std::vector<std::string>{"install", "cleanup", "complete"}));

  // While the game runs from the installed copy, nothing of it is taken
  // over: the game may still write to its files. (The running copy also
  // outlives the cleanup.)
  std::map<std::string, ino_t> current;
  for (const auto& c : cases) current[c.path] = inodeOf(now / c.path);
  base::Result<State> again = [&] {
    faults->runningVersions = RunningFrom({repaired->Directory});
    auto s = Repair(base::Context::Background(), nullptr, config());
    faults->runningVersions = nullptr;
    return s;
  }();
  ASSERT_TRUE(again.has_value()) << again.error().text();
  expectInstalled(*again, a);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_NE(inodeOf(dir / "versions" / again->Directory / c.path), current[c.path]);
  }
  EXPECT_EQ(names("versions"), (std::set<std::string>{repaired->Directory, again->Directory}));
}
#endif

// Which file a path reaches (none when it cannot be opened): the file
// system's own answer on both builds.
std::optional<existingFile::identity> fileIdentity(const fs::path& p) {
  auto f = existingFile::open(pathText(p));
  if (!f) return std::nullopt;
  return f->id();
}

// A game that starts from the installed copy after the rebuild has looked for
// one (not through the launcher, which waits for the operation): the files
// are taken over, but the replaced copy keeps its names of them while the
// game runs from it, and goes with the first cleanup after the game ended.
TEST_F(InstallTest, AReplacedCopyKeepsItsNamesWhileAGameRunsFromIt) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  auto first = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const std::string old = first->Directory;

  int looks = 0;
  base::Result<State> repaired = [&] {
    faults->runningVersions = [&](std::string_view) {
      return looks++ == 0 ? std::set<std::string>{} : std::set<std::string>{base::ToLowerUnicode(old)};
    };
    auto s = Repair(base::Context::Background(), nullptr, config());
    faults->runningVersions = nullptr;
    return s;
  }();
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  EXPECT_EQ(looks, 2) << "the rebuild's look, then the cleanup's";
  expectInstalled(*repaired, a);
  EXPECT_EQ(repaired->Pruned.Deferred, std::vector<std::string>{"versions/" + old});
  EXPECT_EQ(repaired->Pruned.FreedBytes, static_cast<std::int64_t>(a.envelope.size())) << "only its manifest";
  EXPECT_EQ(names("versions"), (std::set<std::string>{old, repaired->Directory}));
  for (const auto& f : a.manifest.Files) {
    SCOPED_TRACE(f.Path);
    const fs::path was = dir / "versions" / old / fsPath(f.Path);
    const fs::path now = dir / "versions" / repaired->Directory / fsPath(f.Path);
    auto bytes = base::ReadFile(pathText(was));
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    EXPECT_EQ(hash(*bytes), f.SHA256);
    EXPECT_EQ(fileIdentity(was), fileIdentity(now)) << "taken over";
    EXPECT_EQ(namesOf(pathText(now)).value_or(0), 2u);
  }

  // Nothing runs from it any more: the next cleanup removes it, which frees
  // nothing, since every file of it lives on in the current version.
  base::Result<Cleanup> cleaned = [&] {
    faults->runningVersions = RunningFrom({});
    auto s = Clean(base::Context::Background(), config());
    faults->runningVersions = nullptr;
    return s;
  }();
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
  EXPECT_TRUE(cleaned->Deferred.empty());
  EXPECT_EQ(cleaned->FreedBytes, 0);
  EXPECT_EQ(names("versions"), std::set<std::string>{repaired->Directory});
  expectInstalled(*repaired, a);
  for (const auto& f : a.manifest.Files) {
    EXPECT_EQ(namesOf(pathText(dir / "versions" / repaired->Directory / fsPath(f.Path))).value_or(0), 1u) << f.Path;
  }
}

TEST_F(InstallTest, WithoutTheCacheOnlyChunksNoIntactInstalledFileHoldsAreDownloaded) {
  FixtureRelease a = release("1.0", 5, 1);
  FixtureRelease b = release("2.0", 6, 2);
  testsupport::Serve(*server, a);
  auto first = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  const fs::path installed = dir / "versions" / first->Directory;
  const File& data = a.manifest.Files[1];
  ASSERT_EQ(data.Path, "data/a.bin");
  ASSERT_EQ(data.Chunks.size(), 3u);

  // One byte damaged in each of the data file's last two chunks; the last is
  // also the whole of tail.bin, which is intact.
  EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
  {
    std::fstream f(installed / "data/a.bin", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(1500);
    f.put('X');
    f.seekp(2100);
    f.put('X');
  }
  server->clearRequests();
  auto repaired = Repair(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(repaired.has_value()) << repaired.error().text();
  expectInstalled(*repaired, a);
  EXPECT_EQ(chunkRequests(), 1u);
  EXPECT_EQ(server->requestsFor("/chunks/" + data.Chunks[1].SHA256).size(), 1u);

  // An update reads what the releases share from the installed files too.
  EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
  testsupport::Serve(*server, b);
  server->clearRequests();
  auto second = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(second.has_value()) << second.error().text();
  expectInstalled(*second, b);
  EXPECT_TRUE(server->requestsFor("/chunks/" + a.manifest.Files[0].Chunks[0].SHA256).empty());
  EXPECT_EQ(chunkRequests(), b.chunks.size() - 1);
}

TEST_F(InstallTest, UpdatesReuseCachedChunksAndPruneWhatIsNoLongerKept) {
  // Releases share the executable's content; each has data of its own.
  FixtureRelease a = release("1.0", 5, 1);
  FixtureRelease b = release("2.0", 6, 2);
  FixtureRelease c = release("3.0", 7, 3);
  testsupport::Serve(*server, a);
  auto sa = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(sa.has_value()) << sa.error().text();

  testsupport::Serve(*server, b);
  server->clearRequests();
  auto sb = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(sb.has_value()) << sb.error().text();
  EXPECT_EQ(sb->Previous, "1.0");
  EXPECT_EQ(sb->PreviousDirectory, sa->Directory);
  EXPECT_EQ(sb->HighWater.at("stable"), 6);
  const std::string exeChunk = a.manifest.Files[0].Chunks[0].SHA256;
  EXPECT_TRUE(server->requestsFor("/chunks/" + exeChunk).empty()) << "the shared chunk came from the cache";
  EXPECT_EQ(chunkRequests(), b.chunks.size() - 1);
  EXPECT_EQ(names("manifests"), (std::set<std::string>{sa->Directory + ".json", sb->Directory + ".json"}));

  testsupport::Serve(*server, c);
  auto sc = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(sc.has_value()) << sc.error().text();
  EXPECT_GT(sc->Pruned.FreedBytes, 0);
  EXPECT_EQ(names("versions"), (std::set<std::string>{sb->Directory, sc->Directory}));
  EXPECT_EQ(names("manifests"), (std::set<std::string>{sb->Directory + ".json", sc->Directory + ".json"}));
  for (const auto& [digest, frame] : a.chunks) {
    bool needed = b.chunks.contains(digest) || c.chunks.contains(digest);
    EXPECT_EQ(fs::exists(dir / "cache" / digest), needed) << digest;
  }
}

TEST_F(InstallTest, AWrongFileDigestIsReportedAndNothingIsSwitched) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  ASSERT_TRUE(Update(base::Context::Background(), nullptr, config()).has_value());
  const std::string before = currentJson();

  // Files of several chunks, of one chunk (whose digest is its chunk's) and of none.
  for (const std::string path : {"data/a.bin", "data/b/tail.bin", "data/empty.txt"}) {
    SCOPED_TRACE(path);
    FixtureRelease bad = release("2.0", 6, 2);
    auto f = std::ranges::find(bad.manifest.Files, path, &File::Path);
    ASSERT_NE(f, bad.manifest.Files.end());
    f->SHA256 = std::string(64, '0');
    bad.envelope = testsupport::SignedEnvelope(base::json::Encode(bad.manifest));
    testsupport::Serve(*server, bad);
    auto s = Update(base::Context::Background(), nullptr, config());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(), "file hash mismatch: " + path);
    EXPECT_EQ(currentJson(), before);
    EXPECT_EQ(names("versions").size(), 1u) << "the new directory is deleted";
    EXPECT_TRUE(fs::exists(dir / "manifests/.pending.json"));
  }
}

TEST_F(InstallTest, AFailedChunkLeavesTheInstallationAsItWas) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  testsupport::Fault missing;
  missing.status = 404;
  server->setFault("/chunks/" + a.manifest.Files[1].Chunks[1].SHA256, missing);
  auto s = Update(base::Context::Background(), nullptr, config());
  ASSERT_FALSE(s.has_value());
  EXPECT_NE(s.error().text().find("404"), std::string::npos) << s.error().text();
  EXPECT_FALSE(fs::exists(dir / "current.json"));
  EXPECT_TRUE(names("versions").empty());
  EXPECT_TRUE(fs::exists(dir / "manifests/.pending.json"));
}

// Files are written several at a time, their chunks taken in turn, so a
// later file's chunk can fail before an earlier file's: the failure reported
// is still the one met first when the files are written one after another.
TEST_F(InstallTest, TheFailureReportedIsTheFirstInFileOrder) {
  struct scenario {
    const char* name;
    std::optional<std::size_t> missingOfA;  // a chunk of data/a.bin the server lacks
    bool wrongDigestOfA;                    // data/a.bin's digest in the manifest is wrong
    std::string expected;                   // part of the error text
  };
  FixtureRelease good = BuildRelease("1.0", "stable", 5,
                                     {{"Corvanthiel.exe", testsupport::TestBytes(700, 100)},
                                      {"data/a.bin", testsupport::TestBytes(6000, 1)},
                                      {"data/b.bin", testsupport::TestBytes(6000, 2)}},
                                     1000);
  auto fileOf = [&](const std::string& path) { return *std::ranges::find(good.manifest.Files, path, &File::Path); };
  const File a = fileOf("data/a.bin"), b = fileOf("data/b.bin");
  const scenario cases[] = {
      {"a late chunk of the first file", 4, false, a.Chunks[4].SHA256},
      {"the first file's digest", std::nullopt, true, "file hash mismatch: data/a.bin"},
      {"only the later file fails", std::nullopt, false, b.Chunks[0].SHA256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureRelease r = good;
    if (c.wrongDigestOfA) {
      std::ranges::find(r.manifest.Files, a.Path, &File::Path)->SHA256 = std::string(64, '0');
      r.envelope = testsupport::SignedEnvelope(base::json::Encode(r.manifest));
    }
    server->clearFaults();
    testsupport::Serve(*server, r);
    testsupport::Fault missing;
    missing.status = 404;
    server->setFault("/chunks/" + b.Chunks[0].SHA256, missing);
    if (c.missingOfA) server->setFault("/chunks/" + a.Chunks[*c.missingOfA].SHA256, missing);
    EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
    auto s = Update(base::Context::Background(), nullptr, config());
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().text().find(c.expected), std::string::npos) << s.error().text();
    EXPECT_FALSE(fs::exists(dir / "current.json"));
    EXPECT_TRUE(names("versions").empty());
  }
}

TEST_F(InstallTest, AnInterruptedInstallResumesWithoutFetchingVerifiedChunksAgain) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  ASSERT_TRUE(Update(base::Context::Background(), nullptr, config()).has_value());
  const std::string before = currentJson();

  FixtureRelease b = release("2.0", 6, 2);
  testsupport::Serve(*server, b);
  // The last chunk of the data file stalls after a few bytes.
  const std::string stalled = b.manifest.Files[1].Chunks[2].SHA256;
  testsupport::Fault stall;
  stall.stallAfter = 100;
  stall.times = 1;
  server->setFault("/chunks/" + stalled, stall);
  server->clearRequests();

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::optional<base::Result<State>> first;
  std::thread running([&, ctx = ctx] { first = Update(ctx, nullptr, config()); });
  ASSERT_TRUE(server->waitForStalls(1, std::chrono::seconds(60)));
  // The stalled download has its first bytes on disk, and every other chunk
  // is verified and in the cache, before the cancellation.
  for (int i = 0; i < 6000; ++i) {
    std::error_code ec;
    if (fs::file_size(dir / "cache" / (stalled + ".part"), ec) == 100 && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& [digest, frame] : b.chunks) {
    if (digest == stalled) continue;
    for (int i = 0; i < 6000 && !fs::exists(dir / "cache" / digest); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // A second operation on the same installation is refused at once.
  auto second = Update(base::Context::Background(), nullptr, config());
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().text().starts_with("another update is active: ")) << second.error().text();

  cancel();
  running.join();
  server->releaseStalls();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_TRUE(base::Is(first->error(), base::Kind::Cancelled)) << first->error().text();
  EXPECT_EQ(currentJson(), before);
  EXPECT_EQ(names("versions").size(), 1u) << "the interrupted directory is deleted";
  EXPECT_EQ(base::ReadFile(pathText(dir / "manifests/.pending.json")).value(), b.envelope);

  std::map<std::string, std::size_t> firstRun;
  for (const auto& [digest, frame] : b.chunks) firstRun[digest] = server->requestsFor("/chunks/" + digest).size();
  auto resumed = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(resumed.has_value()) << resumed.error().text();
  EXPECT_EQ(resumed->Version, "2.0");
  expectInstalled(*resumed, b);
  for (const auto& [digest, frame] : b.chunks) {
    std::size_t more = server->requestsFor("/chunks/" + digest).size() - firstRun[digest];
    EXPECT_EQ(more, digest == stalled ? 1u : 0u) << digest;
  }
  auto resumedRequest = server->requestsFor("/chunks/" + stalled).back();
  EXPECT_TRUE(resumedRequest.hasHeader("Range")) << "the partial download resumes";
  EXPECT_FALSE(fs::exists(dir / "manifests/.pending.json"));
}

// Every path of this installation is longer than the 260 characters of a
// classic Windows path, and its root ends in a dot, which Windows strips from
// a plain path ("corv.\\x" names "corv\\x"): only the extended form reaches
// it, so every file access of an install, an update resumed from a partial
// download, the switch, the status read and the cleanup has to go through the
// conversion to succeed here, even where the system does not enforce MAX_PATH.
TEST_F(InstallTest, ALongRootThatOnlyTheExtendedFormReachesInstallsResumesAndCleansUp) {
  std::string root = dir.str();
  for (int i = 0; i < 7; ++i) root += "/" + std::string(40, static_cast<char>('a' + i));
  root += "/corv.";
  ASSERT_GT(root.size(), 300u);
  Config c = config();
  c.InstallDir = root;
  const std::string rootWithoutDot = root.substr(0, root.size() - 1);

  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  auto sa = Update(base::Context::Background(), nullptr, c);
  ASSERT_TRUE(sa.has_value()) << sa.error().text();

  // Half of a chunk of the next release is already on disk: the update
  // resumes it and reads the whole download back before it is verified.
  FixtureRelease b = release("2.0", 6, 2);
  testsupport::Serve(*server, b);
  const std::string partial = b.manifest.Files[1].Chunks[0].SHA256;
  const base::Bytes& frame = b.chunks.at(partial);
  {
    auto out = FileWriter::open(joinPath(root, "cache/" + partial + ".part"), FileWriter::Mode::Exclusive);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    ASSERT_TRUE(out->write(std::span(frame.data(), frame.size() / 2)).has_value());
    ASSERT_TRUE(out->close().has_value());
  }
  server->clearRequests();
  auto sb = Update(base::Context::Background(), nullptr, c);
  ASSERT_TRUE(sb.has_value()) << sb.error().text();
  ASSERT_EQ(server->requestsFor("/chunks/" + partial).size(), 1u);
  EXPECT_TRUE(server->requestsFor("/chunks/" + partial).front().hasHeader("Range"));

  // The third release prunes the first: its directory is listed, measured,
  // renamed and removed, and its manifest and unneeded chunks go too.
  FixtureRelease third = release("3.0", 7, 3);
  testsupport::Serve(*server, third);
  auto sc = Update(base::Context::Background(), nullptr, c);
  ASSERT_TRUE(sc.has_value()) << sc.error().text();
  EXPECT_TRUE(sc->Pruned.Deferred.empty());
  EXPECT_GT(sc->Pruned.FreedBytes, 0);
  for (const auto& f : third.manifest.Files) {
    auto content = base::ReadFile(joinPath(joinPath(root, "versions/" + sc->Directory), f.Path));
    ASSERT_TRUE(content.has_value()) << content.error().text();
    EXPECT_EQ(hash(*content), f.SHA256) << f.Path;
  }
  auto listed = [](const std::string& d) {
    auto names = listDir(d);
    return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{"(unlisted)"};
  };
  EXPECT_EQ(listed(joinPath(root, "versions")), (std::set<std::string>{sb->Directory, sc->Directory}));
  EXPECT_EQ(listed(joinPath(root, "manifests")),
            (std::set<std::string>{sb->Directory + ".json", sc->Directory + ".json"}));
  for (const auto& [digest, frameBytes] : a.chunks) {
    const bool needed = b.chunks.contains(digest) || third.chunks.contains(digest);
    EXPECT_EQ(statusOf(joinPath(root, "cache/" + digest)).has_value(), needed) << digest;
  }
  auto st = Status(c);
  ASSERT_TRUE(st.has_value()) << st.error().text();
  EXPECT_EQ(st->Version, "3.0");
  auto cleaned = Clean(base::Context::Background(), c);
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
  EXPECT_TRUE(cleaned->Deferred.empty());
  EXPECT_FALSE(statusOf(rootWithoutDot).has_value()) << "nothing went to the stripped name";

  Cleanup removed;
  EXPECT_TRUE(removeTree(removed, root));
  EXPECT_FALSE(statusOf(root).has_value());
}

TEST_F(InstallTest, BadConfigurationAndHeldLockTouchNothing) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  Config bad = config();
  bad.Channel = "nightly";
  auto s = Update(base::Context::Background(), nullptr, bad);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "invalid updater configuration");
  EXPECT_FALSE(fs::exists(dir / "update.lock"));

  auto held = lock(dir.str());
  ASSERT_TRUE(held.has_value());
  for (auto op : {Update, Repair}) {
    auto r = op(base::Context::Background(), nullptr, config());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().text().starts_with("another update is active: ")) << r.error().text();
  }
  EXPECT_TRUE(server->requests().empty());
  EXPECT_EQ(names(""), std::set<std::string>{"update.lock"});
}

TEST_F(InstallTest, VerifyInstalledNamesTheDamagedFile) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  auto s = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_TRUE(verifyInstalledContext(base::Context::Background(), config(), *s, a.manifest).has_value());
  // Extra files are not looked at.
  std::ofstream(dir / "versions" / s->Directory / "extra.txt") << "x";
  EXPECT_TRUE(verifyInstalledContext(base::Context::Background(), config(), *s, a.manifest).has_value());

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  auto cancelled = verifyInstalledContext(ctx, config(), *s, a.manifest);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(base::Is(cancelled.error(), base::Kind::Cancelled));

  std::ofstream(dir / "versions" / s->Directory / "data/b/tail.bin", std::ios::binary | std::ios::app) << "more";
  auto damaged = verifyInstalledContext(base::Context::Background(), config(), *s, a.manifest);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().text(), "damaged file: data/b/tail.bin");
  fs::remove(dir / "versions" / s->Directory / "data/b/tail.bin");
  auto missing = verifyInstalledContext(base::Context::Background(), config(), *s, a.manifest);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::Kind::NotFound)) << missing.error().text();
}

TEST_F(InstallTest, VerifyInstalledReportsTheFirstFailureInManifestOrder) {
  // Many files read by several readers at once: a large damaged file early
  // in the manifest takes longer to read than the missing and damaged small
  // files after it, yet it is the one reported.
  std::vector<std::pair<std::string, base::Bytes>> files{{"Corvanthiel.exe", testsupport::TestBytes(700, 100)},
                                                         {"data/big.bin", testsupport::TestBytes(6 << 20, 7)}};
  for (int i = 0; i < 24; ++i) {
    files.emplace_back("data/small-" + std::to_string(i) + ".bin", testsupport::TestBytes(3000 + i, 200 + i));
  }
  FixtureRelease a = BuildRelease("1.0", "stable", 5, files, 1 << 20);
  testsupport::Serve(*server, a);
  auto s = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  expectInstalled(*s, a);
  EXPECT_TRUE(verifyInstalledContext(base::Context::Background(), config(), *s, a.manifest).has_value());

  struct damage {
    std::vector<std::string> missing, altered;
    std::string expected;
  };
  const damage cases[] = {
      {{"data/small-3.bin"}, {"data/big.bin", "data/small-20.bin"}, "damaged file: data/big.bin"},
      {{"data/small-9.bin"}, {"data/small-2.bin", "data/small-23.bin"}, "damaged file: data/small-2.bin"},
      {{}, {"data/small-23.bin"}, "damaged file: data/small-23.bin"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Repair(base::Context::Background(), nullptr, config()).has_value());
    auto repaired = Status(config());
    ASSERT_TRUE(repaired.has_value());
    const fs::path now = dir / "versions" / repaired->Directory;
    for (const auto& p : c.missing) fs::remove(now / p);
    for (const auto& p : c.altered) {
      std::fstream f(now / p, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(-1, std::ios::end);
      f.put('!');
    }
    auto r = verifyInstalledContext(base::Context::Background(), config(), *repaired, a.manifest);
    ASSERT_FALSE(r.has_value()) << c.expected;
    EXPECT_EQ(r.error().text(), c.expected);
  }
}

TEST_F(InstallTest, ManyFilesOfMixedSizesAreAllWrittenWhole) {
  // More files than the writers, of one and of several chunks, empty ones
  // and repeated chunks among them: every file lands whole and intact.
  std::vector<std::pair<std::string, base::Bytes>> files{{"Corvanthiel.exe", testsupport::TestBytes(700, 100)}};
  base::Bytes shared = testsupport::TestBytes(1000, 99);
  for (int i = 0; i < 150; ++i) {
    base::Bytes content = i % 7 == 0 ? base::Bytes{} : testsupport::TestBytes((i % 5) * 1700 + i, 300 + i);
    if (i % 11 == 0) content.insert(content.end(), shared.begin(), shared.end());
    std::string name = "d";
    name += std::to_string(i % 4) + "/f-" + std::to_string(i) + ".bin";
    files.emplace_back(std::move(name), std::move(content));
  }
  FixtureRelease a = BuildRelease("1.0", "stable", 5, files, 1000);
  testsupport::Serve(*server, a);
  auto s = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  expectInstalled(*s, a);
  for (const auto& [path, content] : files) {
    EXPECT_EQ(fs::file_size(dir / "versions" / s->Directory / fsPath(path)), content.size()) << path;
  }
}

// A directory of the installed copy replaced by a link to a directory
// elsewhere that holds the very files the release expects: neither the
// verification nor the takeover of a rebuild nor its chunk reads look
// through the link, and the files out there keep their one name each. The
// rebuild succeeds by writing every file behind the link anew.
TEST_F(InstallTest, ALinkedDirectoryInTheInstalledCopyIsNeverLookedThrough) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  auto s = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  using operation = base::Result<State> (*)(const base::Context&, const ProgressFunc&, const Config&);
  const struct {
    const char* name;
    operation run;
  } operations[] = {{"update", Update}, {"repair", Repair}};
  int round = 0;
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    const fs::path installed = dir / "versions" / s->Directory;
    const fs::path outside = dir / ("outside-" + std::to_string(++round));
    fs::rename(installed / "data", outside);
    if (std::string why = testsupport::MakeDirectoryLink(installed / "data", outside); !why.empty()) {
      GTEST_SKIP() << "no directory link on this system: " << why;
    }
    // Without the cache, every chunk behind the link would be read back
    // from there if it were looked through.
    EXPECT_EQ(testsupport::RemoveTree(dir / "cache"), "");
    std::map<std::string, std::string> before;
    for (const auto& f : a.manifest.Files) {
      if (!f.Path.starts_with("data/")) continue;
      auto b = base::ReadFile(pathText(outside / fsPath(f.Path.substr(5))));
      ASSERT_TRUE(b.has_value()) << b.error().text();
      before[f.Path] = hash(*b);
    }
    server->clearRequests();
    auto rebuilt = op.run(base::Context::Background(), nullptr, config());
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().text();
    EXPECT_NE(rebuilt->Directory, s->Directory);
    expectInstalled(*rebuilt, a);
    EXPECT_GT(chunkRequests(), 0u) << "the chunks behind the link were downloaded";
    auto data = statusOf(pathText(dir / "versions" / rebuilt->Directory / "data"));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->kind, entryKind::directory);
    for (const auto& [path, digest] : before) {
      const std::string there = pathText(outside / fsPath(path.substr(5)));
      auto file = existingFile::open(there, existingFile::use::read);
      ASSERT_TRUE(file.has_value()) << path << ": " << file.error().text();
      EXPECT_EQ(file->names(), 1u) << path;
      auto bytes = base::ReadAll(*file);
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(hash(*bytes), digest) << path;
    }
    s = std::move(rebuilt);
  }
}

#ifndef _WIN32
// A FIFO and a link to /dev/zero at manifest paths of an installed copy:
// opening the one waits for a writer and reading the other never ends,
// unless neither is opened as a game file. Update, repair and rollback all
// pass them by; the watchdog ends the test, failed, should one of them wait.
TEST_F(InstallTest, AFifoOrALinkToADeviceAtAManifestPathHoldsNothingUp) {
  FixtureRelease a = release("1.0", 5, 1);
  testsupport::Serve(*server, a);
  auto s = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(s.has_value()) << s.error().text();
  std::vector<std::string> fifos;
  auto plant = [&](const std::string& directory) {
    const fs::path v = dir / "versions" / directory;
    fs::remove(v / "data/a.bin");
    ASSERT_EQ(::mkfifo((v / "data/a.bin").c_str(), 0644), 0);
    fifos.push_back(pathText(v / "data/a.bin"));
    fs::remove(v / "data/b/tail.bin");
    fs::create_symlink("/dev/zero", v / "data/b/tail.bin");
  };
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  plant(s->Directory);
  auto verified = verifyInstalledContext(base::Context::Background(), config(), *s, a.manifest);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().text(), "open " + fifos[0] + ": not a regular file");

  using operation = base::Result<State> (*)(const base::Context&, const ProgressFunc&, const Config&);
  const struct {
    const char* name;
    operation run;
  } operations[] = {{"update", Update}, {"repair", Repair}};
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    if (op.run != Update) plant(s->Directory);  // the update's is in place already
    EXPECT_EQ(testsupport::RemoveTree(dir / "cache"),
              "");  // so that the chunks of the planted paths are looked for there
    base::Result<State> rebuilt = [&] {
      testsupport::HangWatchdog watchdog(fifos, cancel);
      auto r = op.run(ctx, nullptr, config());
      watchdog.done();
      EXPECT_FALSE(watchdog.fired()) << "the operation waited";
      return r;
    }();
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().text();
    expectInstalled(*rebuilt, a);
    s = std::move(rebuilt);
  }

  // The previous version of a rollback, planted the same way, is refused.
  FixtureRelease b = release("2.0", 6, 2);
  testsupport::Serve(*server, b);
  auto newer = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(newer.has_value()) << newer.error().text();
  ASSERT_EQ(newer->PreviousDirectory, s->Directory);
  plant(s->Directory);
  const std::string current = currentJson();
  base::Result<State> back = [&] {
    testsupport::HangWatchdog watchdog(fifos, cancel);
    auto r = Rollback(ctx, config());
    watchdog.done();
    EXPECT_FALSE(watchdog.fired()) << "the rollback waited";
    return r;
  }();
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().text(), "open " + fifos.back() + ": not a regular file");
  EXPECT_EQ(currentJson(), current);
}
#endif

}  // namespace
}  // namespace updater
