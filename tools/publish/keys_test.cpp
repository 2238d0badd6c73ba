/*
 * Exercises key files on a real file system: Keygen writes a pair, ReadKeyFile loads it back, and
 * ParseKey is fed damaged text directly. The tests pin the file's exact text and permission bits,
 * the refusal to replace anything already at the path, and which check rejects which kind of bad
 * key. Each test that touches the disk works in its own temporary directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/crypto.h"
#include "tools/publish/publish.h"
#include "tools/publish/test_support.h"

namespace publish {
namespace {

using ::testing::HasSubstr;
using testsupport::TempDir;
using testutil::ReadBytes;
using testutil::WriteFile;

// Sets the process umask for one scope.
struct Umask {
  explicit Umask(mode_t m) : old(::umask(m)) {}
  // Runs at the end of each loop pass, also when an ASSERT returns early, so a changed mask does
  // not leak into later tests.
  ~Umask() { ::umask(old); }
  mode_t old;
};

TEST(Keygen, WritesAPrivateKeyFileReadableOnlyByItsOwner) {
  TempDir dir;
  // Mask 0 clears nothing, so there the 0600 must come from Keygen itself. The names use decimal
  // values: key-0, key-18 and key-63.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    Umask u(mask);
    const std::string path = dir.str("key-" + std::to_string(mask));
    auto key = Keygen(path);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const std::string text(base::AsText(ReadBytes(path)));
    EXPECT_EQ(text, base::HexEncode(key->secretKey) + base::HexEncode(key->publicKey) + "\n");
    // 64 digits of seed, 64 of public key and the newline.
    EXPECT_EQ(text.size(), 129u);

    auto back = ReadKeyFile(path);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->secretKey, key->secretKey);
    EXPECT_EQ(back->publicKey, key->publicKey);
    // The pair signs and verifies.
    auto sig = base::Ed25519Sign(back->secretKey, base::AsBytes("m"));
    ASSERT_TRUE(sig.has_value());
    EXPECT_TRUE(base::Ed25519Verify(key->publicKey, base::AsBytes("m"), *sig));
  }
}

TEST(Keygen, NeverOverwrites) {
  TempDir dir;
  const std::string path = dir.str("key");
  WriteFile(path, "precious");
  auto key = Keygen(path);
  ASSERT_FALSE(key.has_value());
  EXPECT_THAT(key.error().text(), HasSubstr("refusing to overwrite existing key file"));
  EXPECT_EQ(base::AsText(ReadBytes(path)), "precious");

  // Nor through a dangling symbolic link.
  const std::string link = dir.str("link");
  ASSERT_EQ(::symlink((dir.str("target")).c_str(), link.c_str()), 0);
  key = Keygen(link);
  ASSERT_FALSE(key.has_value());
  // The link counts as existing although its target does not, so nothing may be created through
  // it.
  EXPECT_FALSE(std::filesystem::exists(dir.str("target")));

  // Here the existence test finds nothing, so the failure comes from the write, and its kind must
  // survive the wrapping.
  key = Keygen(dir.str("missing-dir/key"));
  ASSERT_FALSE(key.has_value());
  EXPECT_TRUE(base::Is(key.error(), base::Kind::NotFound));
}

TEST(KeyFile, RefusesMalformedKeys) {
  auto a = base::Ed25519Generate();
  auto b = base::Ed25519Generate();
  ASSERT_TRUE(a && b);
  const std::string good = base::HexEncode(a->secretKey) + base::HexEncode(a->publicKey);
  // The first three texts fail on length. The run of x has the right 128 characters and fails in
  // decoding; only the last decodes, and it fails the probe signature.
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"empty", "", "malformed key file"},
      {"seed only", base::HexEncode(a->secretKey), "malformed key file"},
      {"one digit short", good.substr(1), "malformed key file"},
      {"not hexadecimal", std::string(128, 'x'), "malformed key file"},
      {"another key's public half", base::HexEncode(a->secretKey) + base::HexEncode(b->publicKey), "does not belong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto k = ParseKey(c.text);
    ASSERT_FALSE(k.has_value());
    EXPECT_THAT(k.error().text(), HasSubstr(c.want));
  }
  // Surrounding white space and upper-case digits are fine.
  std::string upper = good;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto k = ParseKey("  " + upper + "\r\n");
  ASSERT_TRUE(k.has_value()) << k.error().text();
  EXPECT_EQ(k->publicKey, a->publicKey);
}

}  // namespace
}  // namespace publish
