/*
 * Signs manifests on the spot for Verify, bends a valid manifest one rule at a time for Validate,
 * and checks the path and name rules on tables of near misses. Many cases start from the same
 * valid manifest, so a change to its entries shifts what the mutations below hit. Refusals are
 * mostly matched by exact error text, because the text tells which step stopped the input: a size
 * limit, JSON decoding, the signature or a manifest rule. Several of these texts equal constants
 * in messages.h, so rewording one there has to be matched here.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "testsupport/hostile_json.h"
#include "updater/manifest_json.h"

namespace updater {
namespace {

// 64 lower-case hex characters is the form the digest rule accepts; the same length in capitals is
// refused below. No contents stand behind these digests, as the tests that use them check form and
// agreement between records.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// The two values belong together: publicKey is the Ed25519 key of this seed, so replacing one
// without the other makes the accepting tests fail at the signature.
struct Signer {
  base::Bytes seed = *base::HexDecode("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  base::Bytes publicKey = *base::HexDecode("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");

  // Signs the raw payload bytes, not their Base64 form. The extra text is spliced in verbatim
  // right after the opening brace, so it must be a complete member and bring its own trailing
  // comma.
  std::string envelope(std::string_view payload, std::string_view extra = "") const {
    auto sig = base::Ed25519Sign(seed, base::AsBytes(payload));
    return std::string("{") + std::string(extra) + "\"payload\":\"" + base::Base64Encode(base::AsBytes(payload)) +
           "\",\"signature\":\"" + base::Base64Encode(*sig) + "\"}";
  }
};

// The mutations below address files by index: 0 is the executable, 1 the file with two chunks, 2
// the file without any. The paths are in ascending byte order, which Validate requires.
Manifest goodManifest() {
  Manifest m;
  m.Schema = 1;
  m.Version = "1.0.0";
  m.Channel = "stable";
  m.Sequence = 7;
  m.Executable = "Corvanthiel.exe";
  // Chunk sizes add up to the file size (20 + 10 = 30 for the second file), and an empty file has
  // no chunks. The kDigestA chunk appears in two files with the same sizes, 10 and 5, which the
  // "inconsistent" case later breaks.
  m.Files = {
      {"Corvanthiel.exe", 10, kDigestA, {{kDigestA, 10, 5}}},
      {"data/pak0", 30, kDigestB, {{kDigestB, 20, 9}, {kDigestA, 10, 5}}},
      {"empty", 0, kDigestA, {}},
  };
  return m;
}

// Signs whatever text it is given, so a refusal comes from decoding or validating the payload and
// not from its signature.
base::Result<Manifest> verifyPayload(const std::string& payload) {
  Signer s;
  std::string env = s.envelope(payload);
  return Verify(base::AsBytes(env), s.publicKey);
}

TEST(Verify, AcceptsASignedValidManifestAndIgnoresExtraEnvelopeKeys) {
  Signer s;
  // Unknown keys are tolerated in the envelope, which the signature does not cover, but refused
  // inside the signed manifest; see DecodingErrorsComeBackUnchanged.
  std::string env = s.envelope(base::json::Encode(goodManifest()), "\"comment\":\"x\",");
  auto m = Verify(base::AsBytes(env), s.publicKey);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->Version, "1.0.0");
  EXPECT_EQ(m->Sequence, 7);
  ASSERT_EQ(m->Files.size(), 3u);
  // Reaches the innermost record, so the field tables of manifest, file and chunk must all have
  // worked.
  EXPECT_EQ(m->Files[1].Chunks[0].CompressedSize, 9);
}

TEST(Verify, NestingBeyondTheLimitIsRefusedInTheEnvelopeAndInThePayload) {
  Signer s;
  // 40 levels exceed the limit of 32 wherever the text is placed. The brackets are balanced, so
  // depth is the only thing wrong with the value itself.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const std::string tooDeep = "json: nesting deeper than 32 levels";
  // In an envelope key that is otherwise ignored: refused before the signature is checked.
  std::string env = s.envelope(base::json::Encode(goodManifest()), "\"comment\":" + deep + ",");
  auto r = Verify(base::AsBytes(env), s.publicKey);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), tooDeep);
  // In a signed payload, in an unknown key and inside a chunk.
  for (const std::string& payload :
       {R"({"schema":1,"extra":)" + deep + "}", R"({"files":[{"chunks":[{"sha256":)" + deep + "}]}]}"}) {
    // The second payload puts the arrays where a string belongs, yet the depth error is expected
    // and not one about the type.
    r = verifyPayload(payload);
    ASSERT_FALSE(r.has_value()) << payload;
    EXPECT_EQ(r.error().text(), tooDeep) << payload;
  }
}

TEST(Verify, HostileEnvelopesOfTheLargestSizeAreRefused) {
  // Shapes that once cost a gigabyte of memory, or minutes of time, to refuse.
  const base::Bytes key = Signer().publicKey;
  // The two worst at the largest size; the others smaller, to keep the run short.
  struct Case {
    testsupport::JsonShape shape;
    std::size_t size;
    // The nested shapes must stop at the depth limit. The other three must get through envelope
    // decoding and fail at the signature check.
    std::string want;
  } cases[] = {
      {testsupport::JsonShape::NestedArrays, kMaxEnvelopeBytes, "json: nesting deeper than 32 levels"},
      {testsupport::JsonShape::ManyKeys, kMaxEnvelopeBytes, "release signature is invalid"},
      {testsupport::JsonShape::NestedObjects, 1 << 22, "json: nesting deeper than 32 levels"},
      {testsupport::JsonShape::WideArray, 1 << 22, "release signature is invalid"},
      {testsupport::JsonShape::LongString, 1 << 22, "release signature is invalid"},
  };
  for (const auto& c : cases) {
    const std::string env = testsupport::HostileJson(c.shape, c.size);
    // Guards the test itself: an input above kMaxEnvelopeBytes would be refused for its size, with
    // another text, and the shape would never be tried.
    ASSERT_EQ(env.size(), c.size);
    auto r = Verify(base::AsBytes(env), key);
    ASSERT_FALSE(r.has_value()) << testsupport::ShapeName(c.shape);
    EXPECT_EQ(r.error().text(), c.want) << testsupport::ShapeName(c.shape);
  }
}

TEST(Verify, ASignedPayloadThatWouldDecodeToFarMoreThanItsSizeIsRefused) {
  // Three bytes of text per file record.
  std::string payload = R"({"files":[{})";
  // Gives 1,000,001 empty records in about 3 MB of JSON, or 4 MB as Base64, which still fits the
  // envelope limit. The expected text shows that the decoder stops it, before the rule on the
  // number of files is reached.
  for (int i = 0; i < 1'000'000; ++i) payload += ",{}";
  payload += "]}";
  auto r = verifyPayload(payload);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "json: document too large to decode");
}

TEST(Verify, SignatureCoversTheExactPayloadBytes) {
  Signer s;
  std::string payload = base::json::Encode(goodManifest());
  std::string env = s.envelope(payload);
  // Same manifest, different spacing: the signature no longer matches.
  auto parsed = base::json::Decode<Envelope>(env);
  ASSERT_TRUE(parsed.has_value());
  std::string respaced = payload;
  // Puts a space after the opening brace, so the JSON means the same but its bytes differ.
  respaced.insert(1, " ");
  // Carries over the genuine signature, decoded by the envelope's field table and encoded again,
  // so the payload is the only changed part.
  std::string forged = "{\"payload\":\"" + base::Base64Encode(base::AsBytes(respaced)) + "\",\"signature\":\"" +
                       base::Base64Encode(parsed->Signature) + "\"}";
  auto r = Verify(base::AsBytes(forged), s.publicKey);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "release signature is invalid");
  // A short signature and another key fail the same way.
  std::string shortSig = "{\"payload\":\"" + base::Base64Encode(base::AsBytes(payload)) + "\",\"signature\":\"AAAA\"}";
  EXPECT_EQ(Verify(base::AsBytes(shortSig), s.publicKey).error().text(), "release signature is invalid");
  base::Bytes otherKey = s.publicKey;
  // Flipping one bit keeps the key's length, so the key passes the length rule and the failure
  // comes from the signature check.
  otherKey[0] ^= 1;
  EXPECT_EQ(Verify(base::AsBytes(env), otherKey).error().text(), "release signature is invalid");
}

TEST(Verify, SizeAndKeyLimits) {
  Signer s;
  std::string env = s.envelope(base::json::Encode(goodManifest()));
  // Pad with trailing whitespace up to the limit: still examined and accepted.
  std::string atLimit = env + std::string(kMaxEnvelopeBytes - env.size(), ' ');
  ASSERT_TRUE(Verify(base::AsBytes(atLimit), s.publicKey).has_value());
  // The limit is inclusive: kMaxEnvelopeBytes passes and one byte more does not. A key of 31 bytes
  // instead of 32 gives the same text.
  std::string over = atLimit + " ";
  EXPECT_EQ(Verify(base::AsBytes(over), s.publicKey).error().text(), "invalid manifest or public key");
  EXPECT_EQ(Verify(base::AsBytes(env), std::span(s.publicKey).first(31)).error().text(),
            "invalid manifest or public key");
}

TEST(Verify, DecodingErrorsComeBackUnchanged) {
  Signer s;
  EXPECT_TRUE(base::Is(Verify(base::AsBytes(std::string("not json")), s.publicKey).error(), base::Kind::Json));
  // The percent sign is outside the Base64 alphabet. The failure has the Json kind, because the
  // field is decoded as part of the JSON.
  std::string badBase64 = R"({"payload":"%%%","signature":""})";
  EXPECT_TRUE(base::Is(Verify(base::AsBytes(badBase64), s.publicKey).error(), base::Kind::Json));
  // An extra key inside the signed manifest, its files or chunks is refused.
  std::string payload = base::json::Encode(goodManifest());
  // The search strings rely on the field order in manifest_json.h: "schema" first in the manifest,
  // "path" first in a file and "compressed_size" last in a chunk. After a reordering, find would
  // return npos and replace would throw.
  for (auto [from, to] :
       {std::pair{"{\"schema\"", "{\"extra\":1,\"schema\""}, std::pair{"{\"path\"", "{\"mode\":1,\"path\""},
        std::pair{"\"compressed_size\":5}", "\"compressed_size\":5,\"zz\":0}"}}) {
    std::string p = payload;
    p.replace(p.find(from), std::string_view(from).size(), to);
    auto r = verifyPayload(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_TRUE(base::Is(r.error(), base::Kind::Json)) << r.error().text();
    EXPECT_NE(r.error().text().find("unknown field"), std::string::npos) << r.error().text();
  }
  // Keys match without regard to case; only the first JSON value is read.
  std::string upper = payload;
  // 8 is the length of "schema" with its two quotes. The trailing word added below is signed too,
  // so it passes the signature check and is then left unread.
  upper.replace(upper.find("\"schema\""), 8, "\"SCHEMA\"");
  EXPECT_TRUE(verifyPayload(upper + " trailing").has_value());
}

// Each case breaks one valid manifest and names the first rule that must object. The oversized
// file list, for example, is full of blank records, but the count is reported before any of them
// is looked at.
TEST(Validate, RulesInOrder) {
  struct Case {
    const char* name;
    void (*mutate)(Manifest&);
    // File errors cite the path in quotes, escaped and cut to 256 bytes. The long path has 1000 +
    // 8 bytes, hence the 1008 in its text.
    std::string want;
  } cases[] = {
      {"schema", [](Manifest& m) { m.Schema = 2; }, "unsupported release metadata"},
      {"version", [](Manifest& m) { m.Version = ".hidden"; }, "unsupported release metadata"},
      {"channel", [](Manifest& m) { m.Channel = "Stable"; }, "unsupported release metadata"},
      {"sequence", [](Manifest& m) { m.Sequence = 0; }, "unsupported release metadata"},
      {"executable case", [](Manifest& m) { m.Executable = "corvanthiel.exe"; }, "unsupported release metadata"},
      {"no files", [](Manifest& m) { m.Files.clear(); }, "unsupported release metadata"},
      {"too many files", [](Manifest& m) { m.Files.resize(kMaxFiles + 1); }, "unsupported release metadata"},
      {"order", [](Manifest& m) { std::swap(m.Files[1], m.Files[2]); }, "invalid file \"data/pak0\""},
      {"case duplicate",
       [](Manifest& m) {
         // In byte order "EMPTY" belongs between the executable and "data/pak0", so the order rule
         // is satisfied and just the case-blind comparison can object. It blames the later of the
         // two names.
         m.Files.insert(m.Files.begin() + 1, File{"EMPTY", 0, kDigestA, {}});
       },
       "invalid file \"empty\""},
      {"negative size", [](Manifest& m) { m.Files[2].Size = -1; }, "invalid file \"empty\""},
      {"file digest", [](Manifest& m) { m.Files[2].SHA256 = std::string(64, 'A'); }, "invalid file \"empty\""},
      {"unsafe path", [](Manifest& m) { m.Files[2].Path = "x/aux.dat"; }, "invalid file \"x/aux.dat\""},
      {"control characters are escaped", [](Manifest& m) { m.Files[2].Path = "x\x1b[2J\r/aux.dat"; },
       R"(invalid file "x\x1b[2J\r/aux.dat")"},
      {"a long path is cited by its start", [](Manifest& m) { m.Files[2].Path = std::string(1000, 'z') + "/aux.dat"; },
       R"(invalid file ")" + std::string(256, 'z') + R"("... (1008 bytes))"},
      {"chunk size zero", [](Manifest& m) { m.Files[0].Chunks[0].Size = 0; }, "invalid chunk"},
      {"chunk too big", [](Manifest& m) { m.Files[0].Chunks[0].Size = kMaxChunkSize + 1; }, "invalid chunk"},
      {"compressed too big", [](Manifest& m) { m.Files[0].Chunks[0].CompressedSize = kMaxCompressedChunkSize + 1; },
       "invalid chunk"},
      {"chunk digest", [](Manifest& m) { m.Files[0].Chunks[0].SHA256 = "abc"; }, "invalid chunk"},
      {"inconsistent", [](Manifest& m) { m.Files[1].Chunks[1].CompressedSize = 6; }, "inconsistent chunk"},
      {"sum", [](Manifest& m) { m.Files[1].Size = 31; }, "file/chunk size mismatch"},
      {"empty file with chunk",
       [](Manifest& m) {
         // The chunk agrees with the other uses of kDigestA, so what remains wrong is the sum: 10
         // bytes of chunks in a file of size 0.
         m.Files[2].Chunks = {{kDigestA, 10, 5}};
       },
       "file/chunk size mismatch"},
      {"collision", [](Manifest& m) { m.Files[2].Path = "data/pak0/x"; }, "file/directory collision"},
      {"collision across case",
       [](Manifest& m) {
         // The insertion moves the former entries 1 and 2 to 2 and 3. The result, ending in "Data"
         // and "data/x", is still in byte order, so the file that doubles as a directory is the
         // one fault left.
         m.Files[1].Path = "Data";
         m.Files.insert(m.Files.begin() + 1, File{"Corvanthiel.exf", 0, kDigestA, {}});
         m.Files[3].Path = "data/x";
       },
       "file/directory collision"},
      {"missing executable", [](Manifest& m) { m.Files[0].Path = "Corvanthiel.ex"; }, "missing game executable"},
  };
  // If the starting manifest were refused, the cases below would prove nothing, so the test stops
  // here.
  ASSERT_TRUE(goodManifest().Validate().has_value());
  for (const auto& c : cases) {
    // A fresh copy for each case keeps mutations from adding up.
    Manifest m = goodManifest();
    c.mutate(m);
    auto st = m.Validate();
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
  }
}

// The launcher's channel carries exactly its one file; the two kinds of
// release never pass for each other.
TEST(Validate, LauncherReleasesAndGameReleasesStayApart) {
  // The same starting point as the game manifest, reduced to one file and valid as it stands, so
  // each case below has a single cause.
  auto launcherManifest = [] {
    Manifest m = goodManifest();
    m.Channel = "launcher";
    m.Executable = "CorvanthielLauncher.exe";
    m.Files = {{"CorvanthielLauncher.exe", 10, kDigestA, {{kDigestA, 10, 5}}}};
    return m;
  };
  EXPECT_TRUE(launcherManifest().Validate().has_value());
  struct Case {
    const char* name;
    void (*mutate)(Manifest&);
    std::string want;
  } cases[] = {
      {"game executable on the launcher channel", [](Manifest& m) { m.Executable = "Corvanthiel.exe"; },
       "unsupported release metadata"},
      {"a second file",
       [](Manifest& m) {
         // The added file is well formed and in order; it is refused for being a second one on
         // this channel.
         m.Files.push_back({"extra.dll", 0, kDigestA, {}});
       },
       "unsupported release metadata"},
      {"launcher file on a game channel", [](Manifest& m) { m.Channel = "stable"; }, "unsupported release metadata"},
      {"launcher channel in another case", [](Manifest& m) { m.Channel = "Launcher"; }, "unsupported release metadata"},
      {"executable not the file", [](Manifest& m) { m.Files[0].Path = "Launcher.exe"; }, "missing game executable"},
  };
  for (const auto& c : cases) {
    Manifest m = launcherManifest();
    c.mutate(m);
    auto st = m.Validate();
    ASSERT_FALSE(st.has_value()) << c.name;
    EXPECT_EQ(st.error().text(), c.want) << c.name;
  }
}

// The two names differ only in the case of a non-ASCII letter, so folding ASCII alone would miss
// the duplicate. Their bytes ascend (c3 84, then c3 a4) and follow "empty", which rules out an
// order error.
TEST(Validate, UnicodeCaseDuplicates) {
  Manifest m = goodManifest();
  m.Files.push_back({"\xc3\x84rger", 0, kDigestA, {}});  // "Ärger"
  m.Files.push_back({"\xc3\xa4rger", 0, kDigestA, {}});  // "ärger"
  auto st = m.Validate();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "invalid file \"\xc3\xa4rger\"");
}

TEST(SafePath, RefusesAndAccepts) {
  // The explicit length keeps the NUL and the "b"; built from the literal alone, the string would
  // end after "a".
  const std::string withNul("a\0b", 3);
  for (const std::string& p : {std::string(""),
                               std::string("/game.exe"),
                               std::string("a//b"),
                               std::string("a/./b"),
                               std::string("a/"),
                               std::string(".."),
                               std::string("a/../b"),
                               std::string("c:/x"),
                               std::string("a\\b"),
                               std::string("x/aux.dat"),
                               std::string("COM1"),
                               std::string("lpt9.log"),
                               std::string("trailing."),
                               std::string("space /x"),
                               std::string("what?"),
                               std::string("."),
                               std::string(".release.json"),
                               std::string("a|b"),
                               std::string("nul"),
                               withNul}) {
    EXPECT_FALSE(safePath(p)) << p;
  }
  // Near misses of the names above: COM10 has two digits, "console" merely begins like a device,
  // and .release.json is reserved only at the root and in this exact case.
  for (const char* p : {"COM10", "CONIN$", "console.txt", "a/b.c/d", "nul-free/file", "sub/.release.json",
                        ".Release.json", "caf\xc3\xa9/\x01odd"}) {
    EXPECT_TRUE(safePath(p)) << p;
  }
}

// Names that Windows would take for a device, or would strip to another
// name, are refused on every build, so that a manifest is valid everywhere
// or nowhere.
TEST(SafePath, WindowsDeviceNamesAndStrippedEndings) {
  // A device is recognised by the part of a component before its first dot, with trailing spaces
  // dropped and case ignored. That holds for directories as well, as in "sub/aux .x/file".
  const struct {
    const char* path;
    bool safe;
  } cases[] = {
      // COM and LPT with a superscript one, two or three.
      {"COM\xc2\xb9", false},
      {"com\xc2\xb2.txt", false},
      {"dir/LPT\xc2\xb3", false},
      {"Lpt\xc2\xb9.log.bak", false},
      {"COM\xc2\xb9\xc2\xb9", true},  // two superscripts: an ordinary name
      {"COM\xc2\xb4", true},          // the acute accent is no digit
      {"COM\xe2\x81\xb4", true},      // superscript four is not a port
      {"LPT\xc2\xb9x", true},
      // Spaces before the extension.
      {"CON .txt", false},
      {"nul   .dat", false},
      {"sub/aux .x/file", false},
      {"COM1 .log", false},
      {"LPT\xc2\xb2 .log", false},
      {" CON.txt", true},  // leading spaces stay part of the name
      {"CONSOLE .txt", true},
      // Any component ending in a dot or a space.
      {"dir./file", false},
      {"dir /file", false},
      {"a/b/file.", false},
      {"a/b/file ", false},
      {"a/b/file..", false},
      {"a/b/file. ", false},
      {"a.b/c d/e.f", true},
  };
  for (const auto& c : cases) EXPECT_EQ(safePath(c.path), c.safe) << c.path;
}

// A manifest naming a device refuses the whole release with the file's text.
TEST(SafePath, ValidateRefusesADeviceNameAsAnInvalidFile) {
  Manifest m = goodManifest();
  // "CON .txt" sorts before the executable, since a capital O precedes a small o, so the refusal
  // is due to the name and not to the order.
  m.Files.insert(m.Files.begin(), File{"CON .txt", 0, kDigestA, {}});
  auto st = m.Validate();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "invalid file \"CON .txt\"");
}

TEST(Names, PatternsAndHash) {
  EXPECT_TRUE(IsDirectoryName("release-123"));
  // 96 characters is the longest directory name allowed; the next line tries one more.
  EXPECT_TRUE(IsDirectoryName(std::string(96, 'a')));
  EXPECT_FALSE(IsDirectoryName(std::string(97, 'a')));
  // A leading dot or dash, a separator, a space and non-ASCII letters are refused, as is the empty
  // name.
  for (const char* bad : {"", ".x", "-x", "a/b", "a b", "..", "caf\xc3\xa9"}) EXPECT_FALSE(IsDirectoryName(bad)) << bad;
  EXPECT_TRUE(IsChunkName(std::string(64, 'f')));
  EXPECT_FALSE(IsChunkName(std::string(64, 'F')));
  EXPECT_FALSE(IsChunkName(std::string(63, 'f')));
  // The hash comes back as lower-case hex, the form IsChunkName accepts.
  EXPECT_EQ(hash(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace updater
