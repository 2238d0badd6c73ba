/*
 * Exercises the URL parser and the configuration check built on it. One test runs a table of
 * configurations and compares the exact error text; the other takes a full URL apart, then tries
 * malformed and relative ones.
 */
#include "updater/config.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

Config good() {
  return Config{"https://releases.example.com/game", "/opt/game", "stable", base::Bytes(32, 1), nullptr};
}

TEST(ConfigValidate, TableOfBreaches) {
  struct Case {
    std::string url, dir, channel;
    size_t keyLength;
    std::string want;  // empty: valid
  } cases[] = {
      {"https://releases.example.com/game", "/opt/game", "stable", 32, ""},
      {"http://127.0.0.1:8080", "/opt/game", "beta", 32, ""},
      {"http://[::1]:9", "/opt/game", "beta", 32, ""},
      {"http://localhost/x", "/opt/game", "beta", 32, ""},
      {"https://x.example/?q=1", "/opt/game", "stable", 32, "invalid release server URL"},
      {"https://x.example/#frag", "/opt/game", "stable", 32, "invalid release server URL"},
      {"https://user@x.example/", "/opt/game", "stable", 32, "invalid release server URL"},
      {"https:///nohost", "/opt/game", "stable", 32, "invalid release server URL"},
      {"not a url at all", "/opt/game", "stable", 32, "invalid release server URL"},
      {"https://x.example:port/", "/opt/game", "stable", 32, "invalid release server URL"},
      {"http://example.com", "/opt/game", "stable", 32,
       "release server requires HTTPS (HTTP is allowed only on loopback)"},
      {"http://LOCALHOST", "/opt/game", "stable", 32,
       "release server requires HTTPS (HTTP is allowed only on loopback)"},
      {"ftp://127.0.0.1", "/opt/game", "stable", 32,
       "release server requires HTTPS (HTTP is allowed only on loopback)"},
      {"https://x.example", "", "stable", 32, "invalid updater configuration"},
      {"https://x.example", "/opt/game", "Stable", 32, "invalid updater configuration"},
      {"https://x.example", "/opt/game", "stable", 31, "invalid updater configuration"},
  };
  for (const auto& c : cases) {
    // Fields not named here keep their defaults, which pass, so the table's columns alone decide
    // the outcome.
    Config cfg{c.url, c.dir, c.channel, base::Bytes(c.keyLength, 7), nullptr};
    auto st = cfg.validate();
    if (c.want.empty()) {
      EXPECT_TRUE(st.has_value()) << c.url << ": " << st.error().text();
    } else {
      // A fatal assertion is needed because the next line reads error(), which a successful result
      // lacks.
      ASSERT_FALSE(st.has_value()) << c.url;
      EXPECT_EQ(st.error().text(), c.want) << c.url;
    }
  }
}

TEST(ParseURL, Parts) {
  auto u = ParseURL("HTTP://user:pw@[::1]:8080/a/b?x#y");
  ASSERT_TRUE(u.has_value()) << u.error().text();
  EXPECT_EQ(u->scheme, "http");
  EXPECT_TRUE(u->hasUser);
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "8080");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_TRUE(u->hasQuery);
  EXPECT_TRUE(u->hasFragment);
  // The authority ends at the first slash after "//", so all three trailing slashes belong to the
  // path.
  auto plain = ParseURL("http://127.0.0.1:8080///");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->host, "127.0.0.1");
  EXPECT_EQ(plain->path, "///");
  // Each entry breaks a different rule: an empty scheme, an unclosed bracket, a letter in the
  // port, a bad escape, a control character, and a scheme starting with a digit.
  for (const char* bad : {":nothing", "http://[::1", "http://h:12a/", "http://h/%zz", "a b\x01", "1http://x"}) {
    EXPECT_FALSE(ParseURL(bad).has_value()) << bad;
  }
  // With no scheme and no "//" the whole text becomes the path; parsing succeeds, and it is
  // validate() that would refuse it.
  auto relative = ParseURL("127.0.0.1/x");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->scheme, "");
  EXPECT_EQ(relative->host, "");
  EXPECT_TRUE(good().validate().has_value());
}

}  // namespace
}  // namespace updater
