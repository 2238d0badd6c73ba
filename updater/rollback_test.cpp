/*
 * Exercises Rollback on real installations: a local release server offers signed releases, Update
 * installs them into a temporary directory, and Rollback then switches between them. Installing A
 * and then B gives the state file both a current and a previous version, which a rollback needs. A
 * refused rollback is judged by its error and usually also by the text of current.json, which must
 * be the same before and after.
 */
#include "updater/rollback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "testsupport/release_fixture.h"
#include "testsupport/release_server.h"
#include "testsupport/temp_dir.h"
#include "updater/check.h"
#include "updater/install.h"
#include "updater/manifest_json.h"
#include "updater/platform.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using testsupport::BuildRelease;
using testsupport::FixtureRelease;

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testsupport::ReleaseServer::Start();
    ASSERT_TRUE(s.has_value()) << s.error().text();
    server = std::move(*s);
  }

  Config config(std::string channel = "stable") const {
    return Config{server->url(), dir.str(), std::move(channel), testsupport::TestPublicKey(),
                  NewHttpClient(std::chrono::seconds(30))};
  }

  // The second file's seed is offset by 50: with seeds 1 and 2 the four files use 1, 51, 2 and 52,
  // so no two are built from the same seed.
  FixtureRelease release(std::string version, std::string channel, std::int64_t sequence, unsigned seed) {
    return BuildRelease(std::move(version), std::move(channel), sequence,
                        {{"Corvanthiel.exe", testsupport::TestBytes(300, seed)},
                         {"data/x.bin", testsupport::TestBytes(900, seed + 50)}},
                        400);
  }

  // Serves the release first, because Update fetches it from there. A failed update is recorded
  // without stopping the test, and an empty State comes back.
  State install(const FixtureRelease& r, std::string channel = "stable") {
    testsupport::Serve(*server, r);
    auto s = Update(base::Context::Background(), nullptr, config(std::move(channel)));
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return s.value_or(State{});
  }

  // A file that cannot be read gives an empty string. Tests compare the whole text, so a change to
  // any stored field shows.
  std::string currentJson() const {
    auto b = base::ReadFile(pathText(dir / "current.json"));
    return b ? std::string(base::AsText(*b)) : std::string();
  }

  std::unique_ptr<testsupport::ReleaseServer> server;
  testsupport::TempDir dir;
};

TEST_F(RollbackTest, SwapsCurrentAndPreviousAndKeepsTheHighWater) {
  State a = install(release("A", "stable", 5, 1));
  FixtureRelease rb = release("B", "stable", 6, 2);
  State b = install(rb);
  // Drops the requests of the two installs, so that those listed later come from the rollbacks or
  // the reinstall.
  server->clearRequests();

  auto back = Rollback(base::Context::Background(), config());
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(back->Version, "A");
  EXPECT_EQ(back->Previous, "B");
  EXPECT_EQ(back->Sequence, 5);
  EXPECT_EQ(back->Channel, "stable");
  EXPECT_EQ(back->Directory, a.Directory);
  EXPECT_EQ(back->PreviousDirectory, b.Directory);
  // The sequence went back to A's 5, but the mark stays at B's 6.
  EXPECT_EQ(back->HighWater.at("stable"), 6);
  EXPECT_EQ(back->HighWaterHash.at("stable"), hash(rb.envelope));
  EXPECT_EQ(fs::path(back->Executable), fs::absolute(dir / "versions" / a.Directory / "Corvanthiel.exe"));
  EXPECT_EQ(currentJson(), encodeState(*back));
  EXPECT_TRUE(server->requests().empty()) << "rollback needs no network";
  EXPECT_TRUE(fs::exists(dir / "versions" / b.Directory));

  auto forth = Rollback(base::Context::Background(), config());
  ASSERT_TRUE(forth.has_value()) << forth.error().text();
  EXPECT_EQ(forth->Version, "B");
  EXPECT_EQ(forth->Directory, b.Directory);
  EXPECT_EQ(forth->PreviousDirectory, a.Directory);
  EXPECT_EQ(forth->Sequence, 6);

  // Back on A, the server's B is offered again and reinstalled into a fresh
  // directory; the old B directory is then no longer kept.
  ASSERT_TRUE(Rollback(base::Context::Background(), config()).has_value());
  // B's sequence 6 equals the kept mark of 6, which must not hide it from the check.
  auto offered = Check(base::Context::Background(), config());
  ASSERT_TRUE(offered.has_value()) << offered.error().text();
  EXPECT_EQ(offered->Version, "B");
  auto again = Update(base::Context::Background(), nullptr, config());
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again->Version, "B");
  EXPECT_NE(again->Directory, b.Directory);
  EXPECT_EQ(again->PreviousDirectory, a.Directory);
  // The state now names the new directory and A's, so nothing in it refers to the old one.
  EXPECT_FALSE(fs::exists(dir / "versions" / b.Directory));
  for (const auto& [digest, frame] : rb.chunks) {
    EXPECT_TRUE(server->requestsFor("/chunks/" + digest).empty()) << "B's chunks come from the cache";
  }
}

TEST_F(RollbackTest, NothingToRollBackTo) {
  auto none = Rollback(base::Context::Background(), config());
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::Is(none.error(), base::Kind::NotFound)) << none.error().text();

  // With a single release the state has no previous directory, and Rollback stops before it writes
  // anything.
  install(release("A", "stable", 5, 1));
  const std::string before = currentJson();
  auto first = Rollback(base::Context::Background(), config());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().text(), "no previous release");
  EXPECT_EQ(currentJson(), before);
}

TEST_F(RollbackTest, ADoneContextStopsItBeforeTheSwitch) {
  install(release("A", "stable", 5, 1));
  install(release("B", "stable", 6, 2));
  const std::string before = currentJson();
  auto [cancelled, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  // A timeout of minus one second has passed from the start, so the test needs no sleep.
  auto [expired, stop] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(-1));
  const struct {
    const char* what;
    const base::Context& ctx;
    base::Kind kind;
  } cases[] = {{"cancelled", cancelled, base::Kind::Cancelled},
               {"past its deadline", expired, base::Kind::DeadlineExceeded}};
  for (const auto& c : cases) {
    // Both contexts are done before the call, so the first check in Rollback ends it, before it
    // takes the lock or reads the state.
    auto r = Rollback(c.ctx, config());
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_TRUE(base::Is(r.error(), c.kind)) << c.what << ": " << r.error().text();
    EXPECT_EQ(currentJson(), before) << c.what;
  }
  stop();
  // The same installation rolls back under a live context.
  ASSERT_TRUE(Rollback(base::Context::Background(), config()).has_value());
  EXPECT_NE(currentJson(), before);
}

// Each stage adds to the damage of the one before: a byte too many, then no file, then no manifest
// either. None may touch the state file, which Rollback writes only after verification.
TEST_F(RollbackTest, ADamagedOrMissingPreviousVersionIsNotSwitchedTo) {
  State a = install(release("A", "stable", 5, 1));
  install(release("B", "stable", 6, 2));
  const std::string before = currentJson();
  const fs::path file = dir / "versions" / a.Directory / "data/x.bin";

  // The temporary stream closes at the end of the statement, so the extra byte, the 901st, is in
  // the file before Rollback reads it.
  std::ofstream(file, std::ios::binary | std::ios::app) << "!";
  auto damaged = Rollback(base::Context::Background(), config());
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().text(), "damaged file: data/x.bin");
  EXPECT_EQ(currentJson(), before);

  fs::remove(file);
  auto missing = Rollback(base::Context::Background(), config());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::Kind::NotFound)) << missing.error().text();
  EXPECT_EQ(currentJson(), before);

  // Rollback reads the stored manifest before the version's files, so this error comes from the
  // manifest although data/x.bin is missing as well.
  fs::remove(dir / "manifests" / (a.Directory + ".json"));
  auto noManifest = Rollback(base::Context::Background(), config());
  ASSERT_FALSE(noManifest.has_value());
  EXPECT_TRUE(base::Is(noManifest.error(), base::Kind::NotFound)) << noManifest.error().text();
  EXPECT_EQ(currentJson(), before);
}

TEST_F(RollbackTest, APreviousManifestUnderAnotherKeyIsRefused) {
  FixtureRelease ra = release("A", "stable", 5, 1);
  State a = install(ra);
  install(release("B", "stable", 6, 2));
  base::Bytes otherSeed(32, 7);
  // The content is A's own manifest; only the signing key differs, so the refusal rests on the
  // signature.
  base::Bytes resigned = testsupport::SignedEnvelope(base::json::Encode(ra.manifest), otherSeed);
  std::ofstream(dir / "manifests" / (a.Directory + ".json"), std::ios::binary)
      .write(reinterpret_cast<const char*>(resigned.data()), static_cast<std::streamsize>(resigned.size()));
  auto r = Rollback(base::Context::Background(), config());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "release signature is invalid");
}

TEST_F(RollbackTest, ThePreviousChannelComesWithIt) {
  State a = install(release("A", "stable", 5, 1));
  // Sequence 2 is lower than the 5 already installed from stable, and still goes in, as the marks
  // are kept per channel.
  install(release("B-beta", "beta", 2, 2), "beta");
  auto back = Rollback(base::Context::Background(), config("beta"));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  // The configuration says beta, but the channel is taken from A's stored manifest.
  EXPECT_EQ(back->Channel, "stable");
  EXPECT_EQ(back->Directory, a.Directory);
  EXPECT_EQ(back->HighWater, (std::map<std::string, std::int64_t>{{"beta", 2}, {"stable", 5}}));
}

TEST_F(RollbackTest, AnotherOperationHoldsTheLock) {
  install(release("A", "stable", 5, 1));
  install(release("B", "stable", 6, 2));
  const std::string before = currentJson();
  // The lock is held by this same process, in a variable that lives until the end of the test;
  // Rollback must fail rather than wait for it.
  auto held = lock(dir.str());
  ASSERT_TRUE(held.has_value());
  auto r = Rollback(base::Context::Background(), config());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("another update is active: ")) << r.error().text();
  EXPECT_EQ(currentJson(), before);
}

}  // namespace
}  // namespace updater
