/*
 * Checks how command line options and built-in settings combine into an updater::Config, and which
 * message each refusal gives. Most tests call configWith with chosen settings and a fake client
 * factory, so that no real client is made; the last one runs config() and compares it with
 * configWith on the same built-in settings. Several tests go on to call validate() on the result,
 * which applies rules of its own.
 */
#include "launcher/actions/release_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"

namespace launcher {
namespace {

// In lowercase, because the tests compare it directly with HexEncode's output. It must stay above
// kBuiltIn, which keeps a view of it.
const std::string kKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
// In capitals, to show that a key is accepted in either case.
const std::string kOtherKey = "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A";
// buildSettings holds string views, so the key's text has to outlive this object. The trailing
// slash is there to be trimmed from the expected BaseURL.
const buildSettings kBuiltIn{"https://releases.corvanthiel.example/game/", kKey};
const buildSettings kEmpty{"", ""};

// The messages are spelled out instead of taken from the updater's constants, so that a changed
// wording fails these tests.
const char* const kChannelMessage = "choose stable or beta";
const char* const kOverrideMessage = "server overrides require --allow-loopback-test and a loopback HTTP URL";
const char* const kKeyMessage =
    "launcher has no valid release public key; build it with the approved release configuration";
const char* const kServerMessage = "launcher has no approved HTTPS release server";

// Records the limits clients were made with.
struct fakeClients {
  // Gets one entry per client made, so an empty list proves that a configuration was refused
  // before the factory was called.
  std::vector<std::chrono::seconds> limits;
  clientFactory factory() {
    // Captures this, so the fakeClients object must stay in place for as long as the factory is
    // used.
    return [this](std::chrono::seconds limit) {
      limits.push_back(limit);
      // A null client is enough, as configWith stores the pointer without using it.
      return std::shared_ptr<updater::HttpClient>();
    };
  }
};

// One row of the table below. The views in settings must point to string literals or to the
// constants above; a temporary string would be gone by the time the row is used.
struct configCase {
  std::string name;
  buildSettings settings;
  options o;
  std::string error;    // empty: success expected
  std::string baseURL;  // on success
  std::string key;      // on success, lowercase hex
};

// Fills in the options that configWith reads, apart from mirrors and rateLimit, which tests set on
// the returned object.
options opts(std::string channel, std::string server = "", std::string key = "", bool loopback = false) {
  options o;
  o.root = "/srv/corvanthiel";
  o.channel = std::move(channel);
  o.server = std::move(server);
  o.key = std::move(key);
  o.loopback = loopback;
  return o;
}

// Where a row breaks several rules, the expected message also fixes the order of the checks:
// channel, then overrides, then key, then servers. "nightly" with an ftp server and the key "zz"
// must therefore report the channel.
TEST(Config, Table) {
  // Decoding and encoding again gives the lowercase form in which the result is compared.
  const std::string lowerOther = base::HexEncode(*base::HexDecode(kOtherKey));
  // An override replaces server and key together: a server alone leaves the key empty and fails
  // the key check, while a key alone leaves an empty server that fails the loopback check. 66
  // digits are valid hex but decode to 33 bytes, so the size check has to refuse them. The scheme
  // in capitals is accepted, yet BaseURL keeps it as it was written.
  const std::vector<configCase> cases = {
      {"built-in values", kBuiltIn, opts("stable"), "", "https://releases.corvanthiel.example/game", kKey},
      {"beta channel", kBuiltIn, opts("beta"), "", "https://releases.corvanthiel.example/game", kKey},
      {"channel with capital", kBuiltIn, opts("Stable"), kChannelMessage, "", ""},
      {"empty channel", kBuiltIn, opts(""), kChannelMessage, "", ""},
      {"channel checked before everything", kEmpty, opts("nightly", "ftp://x", "zz"), kChannelMessage, "", ""},
      {"default build refuses", kEmpty, opts("stable"), kKeyMessage, "", ""},
      {"loopback flag alone changes nothing", kBuiltIn, opts("stable", "", "", true), "",
       "https://releases.corvanthiel.example/game", kKey},
      {"loopback override", kBuiltIn, opts("stable", "http://127.0.0.1:8080/", kOtherKey, true), "",
       "http://127.0.0.1:8080", lowerOther},
      {"loopback override in default build", kEmpty, opts("beta", "http://127.0.0.1:41234", kKey, true), "",
       "http://127.0.0.1:41234", kKey},
      {"IPv6 loopback", kBuiltIn, opts("stable", "http://[::1]:9000", kKey, true), "", "http://[::1]:9000", kKey},
      {"localhost with a path", kBuiltIn, opts("stable", "http://localhost/releases///", kKey, true), "",
       "http://localhost/releases", kKey},
      {"scheme in capitals", kBuiltIn, opts("stable", "HTTP://127.0.0.1:8080", kKey, true), "", "HTTP://127.0.0.1:8080",
       kKey},
      {"LOCALHOST refused", kBuiltIn, opts("stable", "http://LOCALHOST:8080", kKey, true), kOverrideMessage, "", ""},
      {"https override refused", kBuiltIn, opts("stable", "https://127.0.0.1:8443", kKey, true), kOverrideMessage, "",
       ""},
      {"override without flag", kBuiltIn, opts("stable", "http://127.0.0.1:8080", kKey, false), kOverrideMessage, "",
       ""},
      {"remote override", kBuiltIn, opts("stable", "http://192.168.1.2:8080", kKey, true), kOverrideMessage, "", ""},
      {"loopback lookalike", kBuiltIn, opts("stable", "http://127.0.0.1.example.com", kKey, true), kOverrideMessage, "",
       ""},
      {"unparseable override", kBuiltIn, opts("stable", "http://[::1", kKey, true), kOverrideMessage, "", ""},
      {"key without server", kBuiltIn, opts("stable", "", kKey, true), kOverrideMessage, "", ""},
      {"server without key", kBuiltIn, opts("stable", "http://127.0.0.1:8080", "", true), kKeyMessage, "", ""},
      {"key of 63 digits", kBuiltIn, opts("stable", "http://127.0.0.1:1", kKey.substr(1), true), kKeyMessage, "", ""},
      {"key of 65 digits", kBuiltIn, opts("stable", "http://127.0.0.1:1", kKey + "0", true), kKeyMessage, "", ""},
      {"key of 66 digits", kBuiltIn, opts("stable", "http://127.0.0.1:1", kKey + "00", true), kKeyMessage, "", ""},
      {"key with a non-hex digit", kBuiltIn, opts("stable", "http://127.0.0.1:1", "g" + kKey.substr(1), true),
       kKeyMessage, "", ""},
      {"built-in key too short", {"https://releases.corvanthiel.example", "abcd"}, opts("stable"), kKeyMessage, "", ""},
      {"built-in server missing", {"", kKey}, opts("stable"), kServerMessage, "", ""},
      {"built-in server over http",
       {"http://releases.corvanthiel.example", kKey},
       opts("stable"),
       kServerMessage,
       "",
       ""},
      {"built-in server without host", {"https:///path", kKey}, opts("stable"), kServerMessage, "", ""},
      {"built-in server not a URL", {"https://[::1", kKey}, opts("stable"), kServerMessage, "", ""},
      {"built-in server relative", {"releases/corvanthiel", kKey}, opts("stable"), kServerMessage, "", ""},
      {"three trailing slashes",
       {"https://releases.corvanthiel.example/c///", kKey},
       opts("stable"),
       "",
       "https://releases.corvanthiel.example/c",
       kKey},
      {"query passes",
       {"https://releases.corvanthiel.example/?x=1", kKey},
       opts("stable"),
       "",
       "https://releases.corvanthiel.example/?x=1",
       kKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, so that the recorded limits belong to this row alone.
    fakeClients clients;
    auto cfg = configWith(c.o, c.settings, clients.factory());
    if (!c.error.empty()) {
      // The streamed value is evaluated only when the assertion fails, which is when cfg does hold
      // a config to read.
      ASSERT_FALSE(cfg) << cfg->BaseURL;
      EXPECT_EQ(cfg.error().text(), c.error);
      // A refused configuration must not have made a client.
      EXPECT_TRUE(clients.limits.empty());
      continue;
    }
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->BaseURL, c.baseURL);
    EXPECT_EQ(cfg->InstallDir, "/srv/corvanthiel");
    EXPECT_EQ(cfg->Channel, c.o.channel);
    // PublicKey holds the 32 raw bytes, so it is encoded again for the comparison.
    EXPECT_EQ(base::HexEncode(cfg->PublicKey), c.key);
    // Stops the test here if no client was made, as the next line reads the first entry.
    ASSERT_EQ(clients.limits.size(), 1u);
    // Written as a number, so that a change to kRequestTimeout shows up here.
    EXPECT_EQ(clients.limits[0], std::chrono::seconds(600));
  }
}

TEST(Config, TheBuiltInKeysRotationGoesWithTheBuiltInKeyOnly) {
  fakeClients clients;
  // The third value is keyRotation.
  const buildSettings rotated{"https://releases.corvanthiel.example", kKey, 3};
  auto builtIn = configWith(opts("stable"), rotated, clients.factory());
  ASSERT_TRUE(builtIn) << builtIn.error().text();
  EXPECT_EQ(builtIn->KeyRotation, 3);
  // kBuiltIn leaves the rotation out, so the default of 0 comes through.
  EXPECT_EQ(configWith(opts("stable"), kBuiltIn, clients.factory())->KeyRotation, 0);
  // A loopback test server's key starts its own chain.
  auto overridden = configWith(opts("stable", "http://127.0.0.1:8080", kKey, true), rotated, clients.factory());
  ASSERT_TRUE(overridden) << overridden.error().text();
  // The override uses the same key text as the built-in setting and still gets 0: the rotation is
  // reset because an override was given, not because the keys differ.
  EXPECT_EQ(overridden->KeyRotation, 0);
}

// Mirrors go through the same checks as the first server, and one bad entry refuses the whole
// configuration instead of being dropped from the list.
TEST(Config, ServersAreAListAskedInOrderAndEachIsHeldToTheSameRules) {
  struct Case {
    std::string name;
    buildSettings settings;
    options o;
    std::string error;                 // empty: success expected
    std::vector<std::string> servers;  // BaseURL, then the mirrors
  };
  // Works on its own copy of the options, so a row can wrap opts() in place.
  auto withMirrors = [](options o, std::vector<std::string> mirrors) {
    o.mirrors = std::move(mirrors);
    return o;
  };
  // The first row has two spaces between its first servers: builtInServers finds the second space
  // at position 0 and adds no empty entry. Trailing slashes are trimmed from mirrors as well as
  // from BaseURL.
  const std::vector<Case> cases = {
      {"built-in list",
       {"https://a.example/game/  https://b.example/ https://c.example", kKey},
       opts("stable"),
       "",
       {"https://a.example/game", "https://b.example", "https://c.example"}},
      {"built-in mirror over http refused",
       {"https://a.example http://b.example", kKey},
       opts("stable"),
       kServerMessage,
       {}},
      {"loopback servers given several times",
       kBuiltIn,
       withMirrors(opts("stable", "http://127.0.0.1:1/", kKey, true), {"http://localhost:2", "http://[::1]:3/"}),
       "",
       {"http://127.0.0.1:1", "http://localhost:2", "http://[::1]:3"}},
      {"a remote mirror among loopback servers",
       kBuiltIn,
       withMirrors(opts("stable", "http://127.0.0.1:1", kKey, true), {"http://192.168.1.2:2"}),
       kOverrideMessage,
       {}},
      {"an https mirror among loopback servers",
       kBuiltIn,
       withMirrors(opts("stable", "http://127.0.0.1:1", kKey, true), {"https://127.0.0.1:2"}),
       kOverrideMessage,
       {}},
      {"mirrors without the loopback flag",
       kBuiltIn,
       withMirrors(opts("stable", "http://127.0.0.1:1", kKey, false), {"http://127.0.0.1:2"}),
       kOverrideMessage,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeClients clients;
    auto cfg = configWith(c.o, c.settings, clients.factory());
    if (!c.error.empty()) {
      ASSERT_FALSE(cfg);
      EXPECT_EQ(cfg.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(cfg) << cfg.error().text();
    // Compares the whole list at once, so a wrong order fails as well as a missing server.
    EXPECT_EQ(updater::serversOf(*cfg), c.servers);
    EXPECT_TRUE(cfg->validate());
  }
}

TEST(Config, TheRateLimitGoesIntoTheConfig) {
  fakeClients clients;
  options o = opts("stable");
  // configWith copies the limit unchanged and does not check its range.
  o.rateLimit = 5'000'000;
  auto cfg = configWith(o, kBuiltIn, clients.factory());
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_EQ(cfg->RateLimit, 5'000'000);
}

// configWith looks at whether a server parses, its host and its scheme, so a query gets through;
// validate() is the step that refuses it. Callers can't take a successful configWith as proof that
// validate() will pass.
TEST(Config, QueryPassesConfigButNotValidate) {
  fakeClients clients;
  auto cfg = configWith(opts("stable"), {"https://releases.corvanthiel.example/?x=1", kKey}, clients.factory());
  ASSERT_TRUE(cfg) << cfg.error().text();
  auto st = cfg->validate();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "invalid release server URL");
}

TEST(Config, LoopbackOverridePassesValidate) {
  fakeClients clients;
  // With both server and key given on the command line, nothing is needed from the built-in
  // settings, so even kEmpty works.
  auto cfg = configWith(opts("beta", "http://127.0.0.1:8080/", kKey, true), kEmpty, clients.factory());
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_TRUE(cfg->validate());
}

TEST(Config, BuiltInSettingsOfThisBuild) {
  // Whatever the build was configured with, config() uses exactly those
  // values: a build without them refuses, one with them accepts.
  const buildSettings s = builtInSettings();
  // Goes through the real client factory, unlike the configWith call below.
  auto cfg = config(opts("stable"));
  fakeClients clients;
  auto same = configWith(opts("stable"), s, clients.factory());
  // Must hold before the branches, which read the error or the value of both results after testing
  // cfg alone.
  ASSERT_EQ(cfg.has_value(), same.has_value());
  if (!cfg) {
    EXPECT_EQ(cfg.error().text(), same.error().text());
  } else {
    EXPECT_EQ(cfg->BaseURL, same->BaseURL);
    EXPECT_EQ(cfg->PublicKey, same->PublicKey);
    // The clients can't be compared with each other, because the fake factory returns null.
    EXPECT_NE(cfg->Client, nullptr);
  }
}

}  // namespace
}  // namespace launcher
