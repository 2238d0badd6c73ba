#include "updater/self_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/cleanup.h"
#include "updater/install.h"
#include "updater/manifest_json.h"
#include "updater/messages.h"
#include "updater/platform.h"
#include "updater/rotation.h"
#include "updater/state.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::FixtureRelease;

std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A launcher release of `content`, cut into chunks of `chunkSize` bytes,
// signed with `seed`.
FixtureRelease launcherRelease(std::string version, std::int64_t sequence, const base::Bytes& content,
                               std::size_t chunkSize = 64 << 10,
                               std::span<const std::uint8_t> seed = testsupport::TestSeed()) {
  FixtureRelease r = testsupport::BuildRelease(std::move(version), std::string(kLauncherChannel), sequence,
                                               {{std::string(kLauncherExecutable), content}}, chunkSize);
  r.manifest.Executable = std::string(kLauncherExecutable);
  r.envelope = testsupport::SignedEnvelope(base::json::Encode(r.manifest), seed);
  return r;
}

// An installation directory, a launcher file standing in for the running
// executable (in a directory of its own) and a loopback release server.
class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::ReleaseServer::Start();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
    fs::create_directories(dir / "install");
    writeText(running(), oldLauncher);
  }

  Config config() const {
    Config c;
    c.BaseURL = server->url();
    c.InstallDir = dir.str("install");
    c.Channel = "stable";
    c.PublicKey = testsupport::TestPublicKey();
    return c;
  }
  fs::path install() const { return dir / "install"; }
  fs::path running() const { return dir / "bin" / "CorvanthielLauncher.exe"; }
  std::string runningText() const { return dir.str("bin/CorvanthielLauncher.exe"); }
  fs::path previous() const { return dir / "bin" / "CorvanthielLauncher.exe.previous"; }
  fs::path stateFile() const { return install() / "launcher.json"; }

  void serveLauncher(const FixtureRelease& r) {
    for (const auto& [digest, frame] : r.chunks) server->put("/chunks/" + digest, frame);
    server->put("/launcher/latest.json", r.envelope);
  }

  base::Result<LauncherUpdate> update(const LauncherIdentity& self = {1, "1.0.0"}) {
    return UpdateLauncher(base::Context::Background(), nullptr, config(), self, runningText(), platformSwapOps());
  }

  LauncherState state() const {
    auto s = ReadLauncherState(dir.str("install"));
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return s.value_or(LauncherState{});
  }

  testsupport::TempDir dir{"corvanthiel-selfupdate"};
  std::unique_ptr<testsupport::ReleaseServer> server;
  const std::string oldLauncher = "the launcher that runs now";
  const base::Bytes newLauncher = testsupport::TestBytes(200'000, 7);  // four chunks
};

// The newer release is fetched through the cache, assembled and verified in
// the staging directory, and swapped in; the previous file waits beside it.
TEST_F(SelfUpdateTest, ReplacesTheLauncherFile) {
  const FixtureRelease r = launcherRelease("2.0.0", 2, newLauncher);
  ASSERT_EQ(r.manifest.Files.front().Chunks.size(), 4u);
  serveLauncher(r);

  auto done = update();
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_TRUE(done->updated);
  EXPECT_EQ(done->version, "2.0.0");
  EXPECT_EQ(readText(running()), std::string(base::AsText(newLauncher)));
  EXPECT_EQ(readText(previous()), oldLauncher);
  EXPECT_FALSE(fs::exists(install() / "launcher-update"));
  for (const auto& k : r.manifest.Files.front().Chunks) EXPECT_TRUE(fs::exists(install() / "cache" / k.SHA256));

  const LauncherState s = state();
  EXPECT_EQ(s.HighWater, 2);
  EXPECT_EQ(s.HighWaterHash, hash(r.envelope));
  EXPECT_EQ(s.Swap.Path, runningText());
  EXPECT_EQ(s.Swap.Previous, dir.str("bin/CorvanthielLauncher.exe.previous"));
  EXPECT_EQ(s.Swap.Version, "2.0.0");
  EXPECT_EQ(s.Swap.Sequence, 2);
  EXPECT_EQ(s.Swap.Starts, 0);
  EXPECT_FALSE(s.Swap.Healthy);

  // Served again, the same release is the one taken: nothing more happens.
  server->clearRequests();
  auto again = update({2, "2.0.0"});
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_FALSE(again->updated);
  EXPECT_EQ(again->version, "2.0.0");
  EXPECT_TRUE(server->requestsFor("/chunks/" + r.manifest.Files.front().Chunks[0].SHA256).empty());
}

// The launcher's own releases follow the key chain like the game's: after a
// rotation only the next key's releases are taken, the chain is stored by
// the update, and a statement's "launcher" reset lowers the launcher's mark.
TEST_F(SelfUpdateTest, FollowsTheKeyChain) {
  const auto next = base::Ed25519FromSeed(base::Bytes(32, 0xb0));
  ASSERT_TRUE(next.has_value());
  auto rotate = [&](std::map<std::string, std::int64_t> resets) {
    const base::Bytes payload =
        EncodeRotation(Rotation{1, testsupport::TestPublicKey(), next->publicKey, std::move(resets)});
    server->put("/keys/1.json", EncodeRotationFile(payload, *base::Ed25519Sign(testsupport::TestSeed(), payload),
                                                   *base::Ed25519Sign(next->secretKey, payload)));
  };
  // A launcher mark far too high (a release pushed to a huge sequence).
  ASSERT_TRUE(WriteLauncherState(dir.str("install"), LauncherState{1'000'000, std::string(64, 'a'), {}, {}}));
  rotate({{"launcher", 4}});

  // Signed with the retired key only: refused, nothing changes.
  serveLauncher(launcherRelease("5.0.0", 5, newLauncher));
  auto retired = update();
  ASSERT_FALSE(retired.has_value());
  EXPECT_NE(retired.error().text().find("retired key"), std::string::npos) << retired.error().text();
  EXPECT_EQ(readText(running()), oldLauncher);
  EXPECT_EQ(state().HighWater, 1'000'000);
  EXPECT_FALSE(fs::exists(install() / "trust.json"));

  // At the reset mark itself: still refused.
  serveLauncher(launcherRelease("4.0.0", 4, newLauncher, 64 << 10, next->secretKey));
  auto atMark = update();
  ASSERT_FALSE(atMark.has_value());
  EXPECT_EQ(atMark.error().text(), kStaleRelease);

  // Signed with the next key above the reset: taken, and the chain stored.
  const FixtureRelease five = launcherRelease("5.0.0", 5, newLauncher, 64 << 10, next->secretKey);
  serveLauncher(five);
  auto done = update();
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(done->version, "5.0.0");
  EXPECT_EQ(readText(running()), std::string(base::AsText(newLauncher)));
  EXPECT_EQ(state().HighWater, 5);
  EXPECT_EQ(state().HighWaterHash, hash(five.envelope));
  EXPECT_NE(readText(install() / "trust.json").find(base::HexEncode(next->publicKey)), std::string::npos);
}

// What the server offers against the running launcher and the high-water
// mark: newer, up to date, or refused; a refusal changes nothing.
TEST_F(SelfUpdateTest, AcceptsOnlyNewerReleases) {
  const FixtureRelease two = launcherRelease("2.0.0", 2, newLauncher);
  const FixtureRelease twoAgain = launcherRelease("2.0.1", 2, testsupport::TestBytes(1000, 9));
  const FixtureRelease game =
      testsupport::BuildRelease("2.0.0", "stable", 2, {{"Corvanthiel.exe", testsupport::TestBytes(100, 1)}});
  const base::Bytes otherSeed(32, 0x42);
  const FixtureRelease forged = launcherRelease("2.0.0", 2, newLauncher, 64 << 10, otherSeed);
  enum class outcome { newer, upToDate, refused };
  struct scenario {
    std::string name;
    std::int64_t own;
    std::int64_t highWater;
    bool sameBytesAsHighWater;
    const FixtureRelease* offered;  // null: nothing published (404)
    outcome expected;
    std::string_view failure;
  };
  const std::vector<scenario> cases = {
      {"above both", 1, 0, false, &two, outcome::newer, ""},
      {"above a lower high water", 0, 1, false, &two, outcome::newer, ""},
      {"the running launcher's own", 2, 0, false, &two, outcome::upToDate, ""},
      {"the release taken last", 1, 2, true, &two, outcome::upToDate, ""},
      {"same sequence as taken, other bytes", 1, 2, false, &twoAgain, outcome::refused, kStaleRelease},
      {"below the running launcher", 3, 0, false, &two, outcome::refused, kStaleRelease},
      {"below the high water", 1, 3, false, &two, outcome::refused, kStaleRelease},
      {"a game release", 1, 0, false, &game, outcome::refused, kChannelMismatchMessage},
      {"another key's signature", 1, 0, false, &forged, outcome::refused, kSignatureInvalidMessage},
      {"nothing published", 1, 0, false, nullptr, outcome::refused, "manifest HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testsupport::RemoveTree(install()), "");
    fs::create_directories(install());
    writeText(running(), oldLauncher);
    server->remove("/launcher/latest.json");
    if (c.offered) serveLauncher(*c.offered);
    if (c.highWater > 0) {
      LauncherState s;
      s.HighWater = c.highWater;
      s.HighWaterHash = c.sameBytesAsHighWater ? hash(c.offered->envelope) : std::string(64, 'a');
      ASSERT_TRUE(WriteLauncherState(dir.str("install"), s).has_value());
    }
    const std::string stateBefore = fs::exists(stateFile()) ? readText(stateFile()) : "";

    const LauncherIdentity self{c.own, "own"};
    auto latest = LatestLauncher(base::Context::Background(), config(), self);
    auto done = UpdateLauncher(base::Context::Background(), nullptr, config(), self, runningText(), platformSwapOps());
    switch (c.expected) {
      case outcome::newer:
        ASSERT_TRUE(latest.has_value()) << latest.error().text();
        ASSERT_TRUE(latest->has_value());
        EXPECT_EQ((*latest)->manifest.Sequence, c.offered->manifest.Sequence);
        ASSERT_TRUE(done.has_value()) << done.error().text();
        EXPECT_TRUE(done->updated);
        break;
      case outcome::upToDate:
        ASSERT_TRUE(latest.has_value()) << latest.error().text();
        EXPECT_FALSE(latest->has_value());
        ASSERT_TRUE(done.has_value()) << done.error().text();
        EXPECT_FALSE(done->updated);
        EXPECT_EQ(done->version, "own");
        EXPECT_EQ(readText(running()), oldLauncher);
        break;
      case outcome::refused:
        ASSERT_FALSE(latest.has_value());
        EXPECT_NE(latest.error().text().find(c.failure), std::string::npos) << latest.error().text();
        ASSERT_FALSE(done.has_value());
        EXPECT_NE(done.error().text().find(c.failure), std::string::npos) << done.error().text();
        EXPECT_EQ(readText(running()), oldLauncher);
        EXPECT_FALSE(fs::exists(previous()));
        EXPECT_EQ(fs::exists(stateFile()) ? readText(stateFile()) : "", stateBefore);
        break;
    }
    fs::remove(previous());
  }
}

// A chunk download that stopped part way is resumed from its partial file.
TEST_F(SelfUpdateTest, ResumesAPartialChunk) {
  const FixtureRelease r = launcherRelease("2.0.0", 2, newLauncher);
  serveLauncher(r);
  const Chunk& first = r.manifest.Files.front().Chunks.front();
  const base::Bytes& frame = r.chunks.at(first.SHA256);
  writeText(install() / "cache" / (first.SHA256 + ".part"), base::AsText(std::span(frame).first(1000)));

  auto done = update();
  ASSERT_TRUE(done.has_value()) << done.error().text();
  const auto requests = server->requestsFor("/chunks/" + first.SHA256);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(readText(running()), std::string(base::AsText(newLauncher)));
}

// A chunk that never verifies fails the update: the launcher file, the state
// file and the staging directory are as before.
TEST_F(SelfUpdateTest, DamagedChunkChangesNothing) {
  const FixtureRelease r = launcherRelease("2.0.0", 2, newLauncher);
  serveLauncher(r);
  testsupport::Fault corrupt;
  corrupt.corruptAt = 20;
  server->setFault("/chunks/" + r.manifest.Files.front().Chunks[2].SHA256, corrupt);

  auto done = update();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(readText(running()), oldLauncher);
  EXPECT_FALSE(fs::exists(previous()));
  EXPECT_FALSE(fs::exists(stateFile()));
  EXPECT_FALSE(fs::exists(install() / "launcher-update" / "CorvanthielLauncher.exe"));
}

// Renames that fail as the test says; the others are the platform's.
struct faultyRenames {
  std::function<std::optional<base::Error>(std::string_view from, std::string_view to, int call)> fault;
  int calls = 0;
  int sleeps = 0;

  swapOps ops() {
    swapOps o;
    o.rename = [this](std::string_view from, std::string_view to) -> base::Result<> {
      if (auto e = fault(from, to, ++calls)) return base::Fail(*e);
      return renameEntry(from, to);
    };
    o.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
    o.attempts = 5;
    return o;
  }
};

// The swap with a real file in the launcher's place, failing at each of its
// steps: on failure the running file is the old one again (or the error says
// where the old one lies).
TEST(SwapLauncherFile, EachStepFailing) {
  const base::Error held("rename: The process cannot access the file", base::Kind::PermissionDenied);
  const base::Error gone("rename: No such device", base::Kind::Generic);
  struct scenario {
    std::string name;
    // Fails the rename with the given error when it returns one.
    std::function<std::optional<base::Error>(std::string_view from, std::string_view to, int call)> fault;
    bool swapped;
    std::string runningAfter;  // "old" or "new"; empty: no file there
    bool stagedLeft;
    bool previousLeft;
    int sleeps;
    std::string_view failure;
  };
  auto setAside = [](std::string_view from, std::string_view to) {
    return from.ends_with("Launcher.exe") && to.ends_with(".previous");
  };
  auto place = [](std::string_view from, std::string_view) { return from.ends_with("staged.exe"); };
  auto putBack = [](std::string_view from, std::string_view) { return from.ends_with(".previous"); };
  const std::vector<scenario> cases = {
      {"no failure", [](auto, auto, int) { return std::optional<base::Error>(); }, true, "new", false, true, 0, ""},
      {"held briefly while set aside",
       [&](std::string_view f, std::string_view t, int call) {
         return setAside(f, t) && call <= 2 ? std::optional(held) : std::nullopt;
       },
       true, "new", false, true, 2, ""},
      {"held briefly while placed",
       [&](std::string_view f, std::string_view t, int call) {
         return place(f, t) && call <= 4 ? std::optional(held) : std::nullopt;
       },
       true, "new", false, true, 3, ""},
      {"cannot be set aside",
       [&](std::string_view f, std::string_view t, int) { return setAside(f, t) ? std::optional(held) : std::nullopt; },
       false, "old", true, false, 4, "cannot access"},
      {"new cannot be placed",
       [&](std::string_view f, std::string_view t, int) { return place(f, t) ? std::optional(gone) : std::nullopt; },
       false, "old", true, false, 0, "the new launcher could not be put in place"},
      {"new cannot be placed, old cannot be put back",
       [&](std::string_view f, std::string_view t, int) {
         return place(f, t) || putBack(f, t) ? std::optional(gone) : std::nullopt;
       },
       false, "", true, true, 0, "the previous launcher could not be put back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("corvanthiel-swap");
    const std::string running = dir.str("CorvanthielLauncher.exe");
    const std::string previous = running + ".previous";
    const std::string staged = dir.str("staged.exe");
    writeText(dir / "CorvanthielLauncher.exe", "old");
    writeText(dir / "staged.exe", "new");
    faultyRenames renames{c.fault};
    auto r = SwapLauncherFile(renames.ops(), running, previous, staged);
    EXPECT_EQ(r.has_value(), c.swapped);
    if (!r) {
      EXPECT_NE(r.error().text().find(c.failure), std::string::npos) << r.error().text();
      if (c.previousLeft) {
        EXPECT_NE(r.error().text().find(base::Quote(previous)), std::string::npos) << r.error().text();
      }
    }
    if (c.runningAfter.empty()) {
      EXPECT_FALSE(fs::exists(dir / "CorvanthielLauncher.exe"));
    } else {
      EXPECT_EQ(readText(dir / "CorvanthielLauncher.exe"), c.runningAfter);
    }
    EXPECT_EQ(fs::exists(dir / "staged.exe"), c.stagedLeft);
    EXPECT_EQ(fs::exists(previous), c.previousLeft);
    if (c.previousLeft) {
      EXPECT_EQ(readText(previous), "old");
    }
    EXPECT_EQ(renames.sleeps, c.sleeps);
  }
}

// A swap that cannot place the new launcher leaves launcher.json and the
// launcher file as they were.
TEST_F(SelfUpdateTest, FailedSwapChangesNothing) {
  serveLauncher(launcherRelease("2.0.0", 2, newLauncher));
  LauncherState before;
  before.HighWater = 1;
  before.HighWaterHash = std::string(64, 'b');
  ASSERT_TRUE(WriteLauncherState(dir.str("install"), before).has_value());
  const std::string stateBefore = readText(stateFile());
  faultyRenames renames{[](std::string_view from, std::string_view, int) {
    return from.find("launcher-update") != std::string_view::npos
               ? std::optional(base::Error("rename: denied", base::Kind::Generic))
               : std::nullopt;
  }};
  auto done =
      UpdateLauncher(base::Context::Background(), nullptr, config(), {1, "1.0.0"}, runningText(), renames.ops());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(readText(running()), oldLauncher);
  EXPECT_FALSE(fs::exists(previous()));
  EXPECT_EQ(readText(stateFile()), stateBefore);
  EXPECT_FALSE(fs::exists(install() / "launcher-update" / "CorvanthielLauncher.exe"));
}

// Starts after a swap: the first counts, a healthy mark lets the next start
// delete the previous file, a start after an unmarked one goes back.
class LauncherStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeText(dir / "CorvanthielLauncher.exe", "new");
    writeText(dir / "CorvanthielLauncher.exe.previous", "old");
    LauncherState s;
    s.HighWater = 1;
    s.Swap = launcherSwap{running, running + ".previous", "2.0.0", 2, std::string(64, 'c'), 0, false};
    ASSERT_TRUE(WriteLauncherState(dir.str("install"), s).has_value());
  }
  launcherStart start(std::int64_t sequence) {
    return LauncherStartup(dir.str("install"), running, {sequence, "v"}, platformSwapOps());
  }
  LauncherState state() const { return ReadLauncherState(dir.str("install")).value_or(LauncherState{}); }

  testsupport::TempDir dir{"corvanthiel-startup"};
  const std::string running = dir.str("CorvanthielLauncher.exe");
};

TEST_F(LauncherStartupTest, HealthyNewLauncherDropsThePreviousOne) {
  EXPECT_EQ(start(2), launcherStart::proceed);
  EXPECT_EQ(state().Swap.Starts, 1);
  EXPECT_EQ(state().HighWater, 2);  // raised from the swap record
  EXPECT_EQ(state().HighWaterHash, std::string(64, 'c'));
  EXPECT_TRUE(fs::exists(dir / "CorvanthielLauncher.exe.previous"));

  MarkLauncherHealthy(dir.str("install"), running, {2, "v"});
  EXPECT_TRUE(state().Swap.Healthy);
  EXPECT_EQ(start(2), launcherStart::proceed);
  EXPECT_FALSE(fs::exists(dir / "CorvanthielLauncher.exe.previous"));
  EXPECT_TRUE(state().Swap.empty());
  EXPECT_EQ(readText(dir / "CorvanthielLauncher.exe"), "new");
}

TEST_F(LauncherStartupTest, UnhealthyNewLauncherIsUndone) {
  EXPECT_EQ(start(2), launcherStart::proceed);
  // That start never marked itself healthy.
  EXPECT_EQ(start(2), launcherStart::restartPrevious);
  EXPECT_EQ(readText(dir / "CorvanthielLauncher.exe"), "old");
  EXPECT_EQ(readText(dir / "CorvanthielLauncher.exe.rejected"), "new");
  EXPECT_TRUE(state().Swap.empty());
  EXPECT_EQ(state().HighWater, 2);  // the rejected sequence is not taken again
  ASSERT_EQ(state().Discard, std::vector<std::string>{running + ".rejected"});

  // The previous launcher's start deletes the rejected file.
  EXPECT_EQ(start(1), launcherStart::proceed);
  EXPECT_FALSE(fs::exists(dir / "CorvanthielLauncher.exe.rejected"));
  EXPECT_TRUE(state().Discard.empty());
  EXPECT_EQ(readText(dir / "CorvanthielLauncher.exe"), "old");
}

// A way back that cannot be taken (the previous launcher cannot be moved into
// place) leaves the new launcher running and its record for the next start.
TEST_F(LauncherStartupTest, UndoThatCannotPlaceThePreviousLauncherProceeds) {
  EXPECT_EQ(start(2), launcherStart::proceed);
  faultyRenames renames{[](std::string_view from, std::string_view, int) {
    return from.ends_with(".previous") ? std::optional(base::Error("rename: denied", base::Kind::Generic))
                                       : std::nullopt;
  }};
  EXPECT_EQ(LauncherStartup(dir.str("install"), running, {2, "v"}, renames.ops()), launcherStart::proceed);
  EXPECT_EQ(readText(dir / "CorvanthielLauncher.exe"), "new");
  EXPECT_EQ(readText(dir / "CorvanthielLauncher.exe.previous"), "old");
  EXPECT_FALSE(fs::exists(dir / "CorvanthielLauncher.exe.rejected"));
  EXPECT_EQ(state().Swap.Starts, 1);
  // With the rename possible again, the next start goes back.
  EXPECT_EQ(start(2), launcherStart::restartPrevious);
  EXPECT_EQ(readText(dir / "CorvanthielLauncher.exe"), "old");
}

// A mark from another launcher (another sequence, another file) is no mark.
TEST_F(LauncherStartupTest, OnlyTheNewLauncherMarksItself) {
  EXPECT_EQ(start(2), launcherStart::proceed);
  MarkLauncherHealthy(dir.str("install"), running, {1, "v"});
  MarkLauncherHealthy(dir.str("install"), dir.str("Other.exe"), {2, "v"});
  EXPECT_FALSE(state().Swap.Healthy);
}

// The old launcher still in place (the swap never happened): the record is
// dropped and nothing moves; another launcher file's start leaves it alone.
TEST_F(LauncherStartupTest, StaleOrForeignRecords) {
  EXPECT_EQ(LauncherStartup(dir.str("install"), dir.str("Other.exe"), {2, "v"}, platformSwapOps()),
            launcherStart::proceed);
  EXPECT_EQ(state().Swap.Starts, 0);
  EXPECT_EQ(start(1), launcherStart::proceed);
  EXPECT_TRUE(state().Swap.empty());
  EXPECT_EQ(readText(dir / "CorvanthielLauncher.exe"), "new");
  EXPECT_TRUE(fs::exists(dir / "CorvanthielLauncher.exe.previous"));
}

// Without launcher.json a start creates nothing.
TEST(LauncherStartup, NothingToDoCreatesNothing) {
  testsupport::TempDir dir("corvanthiel-startup");
  fs::create_directories(dir / "install");
  EXPECT_EQ(LauncherStartup(dir.str("install"), dir.str("CorvanthielLauncher.exe"), {1, "v"}, platformSwapOps()),
            launcherStart::proceed);
  EXPECT_TRUE(fs::is_empty(dir / "install"));
}

// The launcher's high-water mark only rises, except through a reset; the
// file round-trips; a damaged file is an error, a missing one the empty state.
TEST(LauncherState, MonotonicAndRoundTrips) {
  testsupport::TempDir dir("corvanthiel-launcher-state");
  const std::string root = dir.str();
  auto empty = ReadLauncherState(root);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->HighWater, 0);

  LauncherState s;
  s.HighWater = 5;
  s.HighWaterHash = std::string(64, 'd');
  s.Discard = {"a.rejected"};
  ASSERT_TRUE(WriteLauncherState(root, s).has_value());
  EXPECT_EQ(readText(dir / "launcher.json"),
            "{\"high_water\":5,\"high_water_hash\":\"" + std::string(64, 'd') + "\",\"discard\":[\"a.rejected\"]}");

  LauncherState lower = s;
  lower.HighWater = 4;
  auto refused = WriteLauncherState(root, lower);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find("cannot move backwards"), std::string::npos);
  EXPECT_EQ(ReadLauncherState(root)->HighWater, 5);

  s.Swap = launcherSwap{"L.exe", "L.exe.previous", "6.0", 6, std::string(64, 'e'), 1, true};
  ASSERT_TRUE(WriteLauncherState(root, s).has_value());
  auto back = ReadLauncherState(root);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Swap.Path, "L.exe");
  EXPECT_EQ(back->Swap.Sequence, 6);
  EXPECT_EQ(back->Swap.Starts, 1);
  EXPECT_TRUE(back->Swap.Healthy);

  ASSERT_TRUE(ResetLauncherHighWater(root, 2).has_value());
  EXPECT_EQ(ReadLauncherState(root)->HighWater, 2);
  EXPECT_TRUE(ReadLauncherState(root)->HighWaterHash.empty());
  EXPECT_EQ(ReadLauncherState(root)->Swap.Path, "L.exe");

  for (const std::string damaged : {"{", "[]", "{\"high_water\":-1}", "{\"high_water\":\"x\"}"}) {
    writeText(dir / "launcher.json", damaged);
    auto r = ReadLauncherState(root);
    ASSERT_FALSE(r.has_value()) << damaged;
    EXPECT_NE(r.error().text().find("invalid launcher state"), std::string::npos) << r.error().text();
    EXPECT_FALSE(WriteLauncherState(root, s).has_value()) << damaged;
  }
}

// The game's cleanup leaves the launcher's state file and staging directory.
TEST_F(SelfUpdateTest, GameCleanupKeepsTheLauncherFiles) {
  const FixtureRelease game =
      testsupport::BuildRelease("1.0.0", "stable", 1, {{"Corvanthiel.exe", testsupport::TestBytes(500, 3)}});
  testsupport::Serve(*server, game);
  LauncherState s;
  s.HighWater = 3;
  ASSERT_TRUE(WriteLauncherState(dir.str("install"), s).has_value());
  writeText(install() / "launcher-update" / "CorvanthielLauncher.exe", "staged");
  auto installed = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(installed.has_value()) << installed.error().text();
  auto cleaned = Clean(base::Context::Background(), config());
  ASSERT_TRUE(cleaned.has_value()) << cleaned.error().text();
  EXPECT_EQ(state().HighWater, 3);
  EXPECT_EQ(readText(install() / "launcher-update" / "CorvanthielLauncher.exe"), "staged");
}

}  // namespace
}  // namespace updater
