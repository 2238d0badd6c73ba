#include "tools/publish/publish.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/crypto.h"
#include "base/json.h"
#include "tools/publish/files.h"
#include "tools/publish/test_support.h"
#include "updater/manifest.h"
#include "updater/manifest_json.h"
#include "updater/zstd_decoder.h"

namespace publish {
namespace {

using ::testing::HasSubstr;
using testsupport::TempDir;
using testutil::NewKey;
using testutil::RandomBytes;
using testutil::ReadBytes;
using testutil::SomeBytes;
using testutil::TreeContents;
using testutil::WriteFile;

// One test's private world: a temporary directory, a fresh key pair and the two paths used by most
// tests. Members are initialised in declaration order, so `dir` has to stay ahead of `game` and
// `out`, which are built from it. Neither path is created here; tests of a missing game directory
// and of a new tree rely on that.
struct Fixture {
  TempDir dir;
  std::string game = dir.str("game");
  std::string out = dir.str("tree");
  base::Ed25519KeyPair key = NewKey();

  // Takes the key as it is at the time of the call, so a test that assigns a new `key` signs later
  // publications with it. Chunking and Workers keep their defaults: content-defined cuts and one
  // worker per processor core.
  PublishOptions options(std::int64_t sequence, std::string channel = "stable", std::string version = "1.0.0") {
    PublishOptions o;
    o.GameDir = game;
    o.Version = std::move(version);
    o.Channel = std::move(channel);
    o.Sequence = sequence;
    o.Key = key;
    o.OutDir = out;
    // Far below kDefaultLevel (19), and so much faster. The tests check the form and the recorded
    // length of a frame, not a particular compressed size.
    o.Level = 3;
    return o;
  }
};

// The comparison is exact, letter case included. The result points into `m.Files`, so it holds
// only as long as that manifest lives and its file list is not changed.
const updater::File* FindFile(const updater::Manifest& m, std::string_view path) {
  for (const auto& f : m.Files)
    if (f.Path == path) return &f;
  return nullptr;
}

// Files under `root` whose name starts with ".write-" (left-over temporaries).
int Temporaries(const std::string& root) {
  // `root` has to exist: this form of the directory iterator throws when it cannot open the
  // directory. Callers use it once something has been placed in the tree.
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.path().filename().string().starts_with(".write-")) ++n;
  }
  return n;
}

// Follows one release from the files on disk to the manifest, the envelopes and the chunk store.
// The five files cover a small file, one cut in two, an empty one, and two with equal content in
// different directories.
TEST(Publish, PublishesAGameDirectory) {
  Fixture fx;
  const base::Bytes exe = SomeBytes(70'000, 1);
  const base::Bytes big = SomeBytes(4'194'304 + 1000, 2);  // two chunks
  const base::Bytes same = SomeBytes(5000, 3);             // in two files: one chunk, twice
  WriteFile(fx.game + "/Corvanthiel.exe", exe);
  WriteFile(fx.game + "/data/big.pak", big);
  WriteFile(fx.game + "/data/empty.cfg", "");
  WriteFile(fx.game + "/data/a.bin", same);
  WriteFile(fx.game + "/Data2/b.bin", same);

  // Fixed cuts, so that the chunks are known (content-defined cuts: the
  // chunker's and the end-to-end tests).
  PublishOptions o = fx.options(7);
  o.Chunking = Chunking::Fixed;
  auto r = Publish(o);
  ASSERT_TRUE(r.has_value()) << r.error().text();

  // What the launcher sees.
  auto m = updater::Verify(ReadBytes(fx.out + "/stable/latest.json"), fx.key.publicKey);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->Schema, 1);
  EXPECT_EQ(m->Version, "1.0.0");
  EXPECT_EQ(m->Channel, "stable");
  EXPECT_EQ(m->Sequence, 7);
  EXPECT_EQ(m->Executable, "Corvanthiel.exe");
  // The expected order is that of the bytes, not of an alphabet that ignores case: 'C' and 'D'
  // come before 'd', so "Data2/b.bin" precedes "data/a.bin" although it was written last.
  std::vector<std::string> paths;
  for (const auto& f : m->Files) paths.push_back(f.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Corvanthiel.exe", "Data2/b.bin", "data/a.bin", "data/big.pak",
                                             "data/empty.cfg"}));
  // Comparing the encoded form covers all encoded fields at once: the manifest handed back to the
  // caller must be the one that was signed.
  EXPECT_EQ(base::json::Encode(*m), base::json::Encode(r->Manifest));
  EXPECT_EQ(ReadBytes(fx.out + "/stable/1.0.0.json"), r->Envelope);
  EXPECT_EQ(ReadBytes(fx.out + "/stable/latest.json"), r->Envelope);
  EXPECT_EQ(r->LatestPath, fx.out + "/stable/latest.json");

  // With fixed cuts a file of 4,195,304 bytes gives one full chunk of 4,194,304 and a rest of
  // 1000. The digests are taken over uncompressed content, for the whole file as well as for each
  // chunk.
  const auto* bigFile = FindFile(*m, "data/big.pak");
  ASSERT_NE(bigFile, nullptr);
  ASSERT_EQ(bigFile->Chunks.size(), 2u);
  EXPECT_EQ(bigFile->Chunks[0].Size, 4'194'304);
  EXPECT_EQ(bigFile->Chunks[1].Size, 1000);
  EXPECT_EQ(bigFile->Size, static_cast<std::int64_t>(big.size()));
  EXPECT_EQ(bigFile->SHA256, updater::hash(big));
  EXPECT_EQ(bigFile->Chunks[0].SHA256, updater::hash(std::span(big).first(4'194'304)));

  // An empty file is listed with size 0 and no chunk, since there is nothing to download. It still
  // carries the digest of empty content, so it can be checked like the others.
  const auto* empty = FindFile(*m, "data/empty.cfg");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Size, 0);
  EXPECT_TRUE(empty->Chunks.empty());
  EXPECT_EQ(empty->SHA256, updater::hash(std::string_view()));

  const auto* a = FindFile(*m, "data/a.bin");
  const auto* b = FindFile(*m, "Data2/b.bin");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->Chunks.size(), 1u);
  ASSERT_EQ(b->Chunks.size(), 1u);
  // Equal content has one digest and therefore one file in chunks/. Both references have to give
  // the same compressed size, as they describe the same stored frame.
  EXPECT_EQ(a->Chunks[0].SHA256, b->Chunks[0].SHA256);
  EXPECT_EQ(a->Chunks[0].CompressedSize, b->Chunks[0].CompressedSize);

  EXPECT_EQ(r->Files, 5);
  EXPECT_EQ(r->Chunks, 5);        // exe 1, big 2, a 1, b 1
  EXPECT_EQ(r->UniqueChunks, 4);  // a and b share theirs
  EXPECT_EQ(r->ChunksWritten, 4);
  EXPECT_EQ(r->ChunksExisting, 0);
  // File sizes are summed per file, not per distinct chunk, so the shared 5000 bytes count twice:
  // 70,000 + 4,195,304 + 2 * 5000 = 4,275,304. The empty file adds nothing.
  EXPECT_EQ(r->Bytes, static_cast<std::int64_t>(exe.size() + big.size() + 2 * same.size()));

  // Every chunk is served as the launcher expects it.
  auto decoder = updater::ZstdDecoder::create();
  ASSERT_TRUE(decoder.has_value());
  std::set<std::string> names;
  std::int64_t compressed = 0;
  for (const auto& f : m->Files) {
    for (const auto& c : f.Chunks) {
      const base::Bytes frame = ReadBytes(fx.out + "/chunks/" + c.SHA256);
      // The manifest's compressed size must be the exact length of the stored file; a wrong one
      // ends the test here, before the decoder is given that size.
      ASSERT_EQ(static_cast<std::int64_t>(frame.size()), c.CompressedSize) << c.SHA256;
      auto content = updater::decode(frame, c.SHA256, c.Size, c.CompressedSize, *decoder);
      ASSERT_TRUE(content.has_value()) << content.error().text();
      ZSTD_frameHeader h{};
      // ZSTD_getFrameHeader returns 0 when the header was read in full; a positive value means
      // that more input is needed, and an error code is non-zero too.
      ASSERT_EQ(ZSTD_getFrameHeader(&h, frame.data(), frame.size()), 0u);
      EXPECT_EQ(h.frameContentSize, static_cast<unsigned long long>(c.Size));
      EXPECT_EQ(h.checksumFlag, 1u);
      EXPECT_LE(h.windowSize, 4'194'304u);
      // insert().second is true only the first time a digest is seen, so the chunk shared by two
      // files is added once. That is the sum CompressedBytes promises: distinct chunk files, not
      // references.
      if (names.insert(c.SHA256).second) compressed += c.CompressedSize;
    }
  }
  // Counts the directory entries themselves, so a stray file beside the four named chunks would be
  // noticed, which the loop over the manifest cannot do.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fx.out + "/chunks"), {}), 4);
  EXPECT_EQ(r->CompressedBytes, compressed);
  EXPECT_EQ(Temporaries(fx.out), 0);
  struct stat st {};
  ASSERT_EQ(::stat((fx.out + "/stable/latest.json").c_str(), &st), 0);
  // The mask removes the file type from st_mode but keeps the set-id and sticky bits, so the mode
  // must be exactly 0644: readable by others, such as a web server's account, and writable by the
  // owner.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A channel's sequence has to rise strictly, and each channel has its own count. A refusal must
// leave the current envelope as it was.
TEST(Publish, SequenceMustRiseOnEachChannel) {
  Fixture fx;
  WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(1000, 1));
  ASSERT_TRUE(Publish(fx.options(5)).has_value());
  const base::Bytes published = ReadBytes(fx.out + "/stable/latest.json");

  // The equal value 5 is refused like the lower ones. Each attempt uses the unused label 1.0.1, so
  // a clash of versions cannot be what stops it.
  for (std::int64_t seq : {5, 4, 1}) {
    SCOPED_TRACE(seq);
    auto r = Publish(fx.options(seq, "stable", "1.0.1"));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().text(), HasSubstr("sequence " + std::to_string(seq) + " is not greater than 5"));
    EXPECT_EQ(ReadBytes(fx.out + "/stable/latest.json"), published);
    EXPECT_FALSE(std::filesystem::exists(fx.out + "/stable/1.0.1.json"));
  }
  // Channels count separately.
  auto beta = Publish(fx.options(1, "beta"));
  // Sequence 1 is accepted on beta while stable stands at 5, in the same tree and with the same
  // key.
  ASSERT_TRUE(beta.has_value()) << beta.error().text();
  auto next = Publish(fx.options(6, "stable", "1.0.1"));
  ASSERT_TRUE(next.has_value()) << next.error().text();
  auto m = updater::Verify(ReadBytes(fx.out + "/stable/latest.json"), fx.key.publicKey);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Sequence, 6);
  EXPECT_EQ(m->Version, "1.0.1");
  // The older version's envelope stays beside it.
  auto old = updater::Verify(ReadBytes(fx.out + "/stable/1.0.0.json"), fx.key.publicKey);
  ASSERT_TRUE(old.has_value());
  // Publishing 1.0.1 replaces latest.json but leaves 1.0.0.json alone, which still verifies with
  // the sequence it was signed with.
  EXPECT_EQ(old->Sequence, 5);
  auto seq = PublishedSequence(fx.out, "stable", fx.key.publicKey);
  ASSERT_TRUE(seq.has_value());
  EXPECT_EQ(*seq, 6);
}

// Checks both sides of kMaxSequenceJump, for a channel with a release and for one without, and
// that the option lifts the limit.
TEST(Publish, ASequenceJumpNeedsToBeAllowed) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const std::string onStable = "the sequence of the release published on the stable channel";
  const std::string nothingYet = "0 (nothing is published on the stable channel yet)";
  // One row per attempt. The limit applies to the distance from the published sequence: from 5,
  // 1'000'005 is exactly 1'000'000 higher and passes, while 1'000'006 is one too many. With
  // nothing published the distance is counted from 0, so 1'000'000 passes and 1'000'001 does not.
  struct Case {
    const char* name;
    std::int64_t current;  // published before; 0: nothing
    std::int64_t sequence;
    bool allow;
    // Decides the expected outcome and also supplies the middle of the expected message, which
    // names the value that was compared against and where it comes from.
    std::string refusedAbove;  // empty: accepted
  } cases[] = {
      {"exactly the limit", 5, 1'000'005, false, ""},
      {"one above the limit", 5, 1'000'006, false, "5, " + onStable},
      {"the largest sequence", 5, kLargest, false, "5, " + onStable},
      {"one above the limit, allowed", 5, 1'000'006, true, ""},
      {"the largest sequence, allowed", 5, kLargest, true, ""},
      {"a new channel at the limit", 0, 1'000'000, false, ""},
      {"a new channel above the limit", 0, 1'000'001, false, nothingYet},
      {"a new channel above the limit, allowed", 0, 1'000'001, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture per row keeps a high sequence accepted in one row from becoming the starting point
    // of the next.
    Fixture fx;
    WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(1000, 1));
    if (c.current > 0) {
      ASSERT_TRUE(Publish(fx.options(c.current)).has_value());
    }
    // Rows with `current` 0 start without a tree. Its absence is recorded too, because a refused
    // first publication must not create the directory.
    const bool treeExisted = std::filesystem::exists(fx.out);
    const auto before = treeExisted ? TreeContents(fx.out) : std::map<std::string, base::Bytes>{};
    auto o = fx.options(c.sequence, "stable", "2.0.0");
    o.AllowSequenceJump = c.allow;
    auto r = Publish(o);
    if (c.refusedAbove.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().text();
      auto seq = PublishedSequence(fx.out, "stable", fx.key.publicKey);
      ASSERT_TRUE(seq.has_value());
      EXPECT_EQ(*seq, c.sequence);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    // The whole text is compared, not a part, since it tells the user which option to pass.
    EXPECT_EQ(r.error().text(), "sequence " + std::to_string(c.sequence) + " is more than 1000000 above " +
                                    c.refusedAbove +
                                    "; launchers that install it accept only higher sequences afterwards. Pass "
                                    "--allow-sequence-jump if this is what you mean");
    EXPECT_EQ(std::filesystem::exists(fx.out), treeExisted);
    if (treeExisted) {
      EXPECT_TRUE(TreeContents(fx.out) == before) << "a refused publication changed the tree";
    }
  }
}

// No rotation statement links the two keys, so the channel's envelope cannot be verified with the
// new one. Sequence 9 is above 5 and the files are unchanged, which leaves the key as the reason
// for refusal. The message has to carry both the tool's explanation and the verifier's own error.
TEST(Publish, RefusesAChannelPublishedWithAnotherKey) {
  Fixture fx;
  WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(1000, 1));
  ASSERT_TRUE(Publish(fx.options(5)).has_value());
  fx.key = NewKey();
  auto r = Publish(fx.options(9));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("does not verify with this key"));
  EXPECT_THAT(r.error().text(), HasSubstr("release signature is invalid"));
}

// Three publications of the same file into one tree show what happens to chunks already there: a
// valid one is kept and described as it is, a damaged one stops the run.
TEST(Publish, ReusesPublishedChunks) {
  Fixture fx;
  const base::Bytes big = SomeBytes(4'194'304 + 10, 4);
  WriteFile(fx.game + "/Corvanthiel.exe", big);
  // Fixed cuts make the chunks predictable: 4,194,304 bytes and then 10, so the test can rebuild
  // the first one itself.
  auto fixed = [&](PublishOptions o) {
    o.Chunking = Chunking::Fixed;
    return o;
  };
  auto first = Publish(fixed(fx.options(1)));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  // An ASSERT, because the code below takes the manifest's first chunk; `c0` refers into `first`,
  // which has to stay alive and unchanged until the end of the test.
  ASSERT_EQ(first->ChunksWritten, 2);

  // Replace the first chunk with a valid frame of another level: it is served
  // as it is, so the manifest must carry its length, and it is not rewritten.
  const auto& c0 = first->Manifest.Files[0].Chunks[0];
  auto other = CompressChunk(std::span(big).first(4'194'304), 1);
  ASSERT_TRUE(other.has_value());
  // The two frames must differ in length. If they did not, the check of CompressedSize below could
  // not tell the stored file's length from that of a newly compressed frame.
  ASSERT_NE(static_cast<std::int64_t>(other->size()), c0.CompressedSize);
  WriteFile(fx.out + "/chunks/" + c0.SHA256, *other);

  auto second = Publish(fixed(fx.options(2, "stable", "1.0.1")));
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->ChunksWritten, 0);
  EXPECT_EQ(second->ChunksExisting, 2);
  // The length comes from the file in the tree, not from a fresh compression at level 3. A
  // launcher checks the download against this number, so any other value would make it refuse the
  // chunk.
  EXPECT_EQ(second->Manifest.Files[0].Chunks[0].CompressedSize, static_cast<std::int64_t>(other->size()));
  EXPECT_EQ(ReadBytes(fx.out + "/chunks/" + c0.SHA256), *other);
  EXPECT_TRUE(updater::Verify(second->Envelope, fx.key.publicKey).has_value());

  // A damaged chunk already in the tree stops publishing; it is not replaced.
  base::Bytes damaged = *other;
  // Changes one byte in the middle and keeps the length, so the damage can be found only by
  // examining the content, not by comparing sizes.
  damaged[damaged.size() / 2] ^= 0x55;
  WriteFile(fx.out + "/chunks/" + c0.SHA256, damaged);
  auto third = Publish(fixed(fx.options(3, "stable", "1.0.2")));
  ASSERT_FALSE(third.has_value());
  EXPECT_THAT(third.error().text(),
              HasSubstr("published chunk " + fx.out + "/chunks/" + c0.SHA256 + " does not verify"));
  EXPECT_EQ(ReadBytes(fx.out + "/chunks/" + c0.SHA256), damaged);
  // Chunks are dealt with before the envelopes, so a failure there leaves the new version without
  // an envelope.
  EXPECT_FALSE(std::filesystem::exists(fx.out + "/stable/1.0.2.json"));
}

// Staged files appear under their names only at the commit, all of them, and
// whatever is not committed goes.
TEST(StagedWrites, NamesAppearOnlyAtTheCommitAndNothingElseIsLeft) {
  TempDir dir;
  const std::string chunks = dir.str("chunks");
  std::filesystem::create_directories(chunks);
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(chunks)) out.insert(e.path().filename().string());
    return out;
  };
  {
    stagedWrites w;
    ASSERT_TRUE(w.add(chunks + "/a", base::AsBytes("alpha"), 0644).has_value());
    ASSERT_TRUE(w.add(chunks + "/b", base::AsBytes(""), 0640).has_value());
    EXPECT_EQ(Temporaries(chunks), 2);
    EXPECT_FALSE(std::filesystem::exists(chunks + "/a"));
    ASSERT_TRUE(w.commit().has_value());
    EXPECT_EQ(names(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(ReadBytes(chunks + "/a"), (base::Bytes{'a', 'l', 'p', 'h', 'a'}));
    struct stat st {};
    ASSERT_EQ(::stat((chunks + "/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(w.commit().has_value()) << "a second commit has nothing to do";
  }
  EXPECT_EQ(names(), (std::set<std::string>{"a", "b"}));

  // Never committed: the temporaries go with the batch.
  {
    stagedWrites w;
    ASSERT_TRUE(w.add(chunks + "/c", base::AsBytes("gamma"), 0644).has_value());
  }
  EXPECT_EQ(names(), (std::set<std::string>{"a", "b"}));

  // A move that fails (a non-empty directory is in the way) fails the commit;
  // what was not moved goes with the batch.
  std::filesystem::create_directories(chunks + "/d/inside");
  {
    stagedWrites w;
    ASSERT_TRUE(w.add(chunks + "/d", base::AsBytes("delta"), 0644).has_value());
    auto st = w.commit();
    ASSERT_FALSE(st.has_value());
    EXPECT_THAT(st.error().text(), HasSubstr(" to " + chunks + "/d"));
  }
  EXPECT_EQ(names(), (std::set<std::string>{"a", "b", "d"}));
  EXPECT_TRUE(std::filesystem::is_directory(chunks + "/d/inside"));

  // A target whose directory is missing fails at once.
  stagedWrites w;
  EXPECT_FALSE(w.add(dir.str("missing/e"), base::AsBytes("e"), 0644).has_value());
}

// What a publication that crashed left in the tree's directories goes with
// the next one, and nothing else does.
TEST(Publish, TemporariesACrashLeftBehindGoWithTheNextPublication) {
  Fixture fx;
  WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(70'000, 51));
  ASSERT_TRUE(Publish(fx.options(1)).has_value());
  const auto published = TreeContents(fx.out);
  for (const auto* leftover : {"/chunks/.write-12345", "/chunks/.write-", "/stable/.write-7"}) {
    WriteFile(fx.out + leftover, "partial");
  }
  WriteFile(fx.out + "/chunks/keep.write-1", "not a temporary");
  WriteFile(fx.game + "/data/more.bin", SomeBytes(5000, 52));
  auto r = Publish(fx.options(2, "stable", "1.0.1"));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(Temporaries(fx.out), 0);
  EXPECT_TRUE(std::filesystem::exists(fx.out + "/chunks/keep.write-1"));
  for (const auto& [path, bytes] : published) {
    if (!path.ends_with("latest.json")) {
      EXPECT_EQ(ReadBytes(fx.out + "/" + path), bytes) << path;
    }
  }
}

// A chunk already in the tree is taken only when it decodes, within the
// launcher's limits, to exactly the bytes its name is the digest of.
TEST(Publish, APublishedChunkMustDecodeToExactlyItsContent) {
  const base::Bytes exe = SomeBytes(100'000, 31);  // one chunk either way
  base::Bytes changed = exe;
  changed[50'000] ^= 0x01;
  const struct {
    const char* name;
    base::Bytes content;  // what the frame at the chunk's name holds
  } cases[] = {
      {"other bytes of the same length", changed},
      {"one byte short", base::Bytes(exe.begin(), exe.end() - 1)},
      {"one byte more",
       [&] {
         base::Bytes b = exe;
         b.push_back(0);
         return b;
       }()},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    WriteFile(fx.game + "/Corvanthiel.exe", exe);
    const std::string chunk = fx.out + "/chunks/" + updater::hash(exe);
    auto frame = CompressChunk(c.content);
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    WriteFile(chunk, *frame);
    auto r = Publish(fx.options(1));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().text(), HasSubstr("published chunk " + chunk + " does not verify"));
    EXPECT_EQ(ReadBytes(chunk), *frame);
    EXPECT_FALSE(std::filesystem::exists(fx.out + "/stable/latest.json"));
  }
}

// A file's digest is that of its bytes, whether it is one chunk (whose digest
// it shares) or several, and whatever cut the chunks.
TEST(Publish, EveryFileCarriesTheDigestOfItsBytes) {
  const std::size_t sizes[] = {1, 1000, 256 << 10, (256 << 10) + 1, 4 << 20, (4 << 20) + 1, 9 << 20};
  for (const auto chunking : {Chunking::Content, Chunking::Fixed}) {
    SCOPED_TRACE(std::string(ChunkingName(chunking)));
    Fixture fx;
    std::map<std::string, base::Bytes> files;
    unsigned seed = 40;
    for (const auto n : sizes) files["data/f" + std::to_string(n)] = RandomBytes(n, ++seed);
    files["Corvanthiel.exe"] = SomeBytes(70'000, ++seed);
    for (const auto& [path, bytes] : files) WriteFile(fx.game + "/" + path, bytes);
    PublishOptions o = fx.options(1);
    o.Chunking = chunking;
    auto r = Publish(o);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    ASSERT_EQ(r->Manifest.Files.size(), files.size());
    for (const auto& f : r->Manifest.Files) {
      SCOPED_TRACE(f.Path);
      const auto& bytes = files.at(f.Path);
      EXPECT_EQ(f.SHA256, updater::hash(bytes));
      EXPECT_EQ(f.Size, static_cast<std::int64_t>(bytes.size()));
      if (f.Chunks.size() == 1) {
        EXPECT_EQ(f.Chunks[0].SHA256, f.SHA256);
      }
    }
  }
}

// Publishes one game with different numbers of workers, for both ways of cutting, and expects the
// same tree byte for byte. Signatures do not spoil this: Ed25519 is deterministic, so the same key
// and manifest give the same envelope.
TEST(Publish, TheTreeDoesNotDependOnTheNumberOfWorkers) {
  Fixture fx;
  // Several files of several chunks, a chunk repeated within and across
  // files, and files smaller than a chunk.
  const base::Bytes block = SomeBytes(4'194'304, 7);
  // Cut at fixed places this makes four chunks: three of 4,194,304 bytes and a rest of 1234. The
  // next line puts `block` over the second, which is then also the only chunk of copy.pak.
  base::Bytes pak = SomeBytes(3 * 4'194'304 + 1234, 8);
  std::copy(block.begin(), block.end(), pak.begin() + 4'194'304);
  WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(70'000, 9));
  WriteFile(fx.game + "/data/level.pak", pak);
  WriteFile(fx.game + "/data/copy.pak", block);
  for (int i = 0; i < 6; ++i) WriteFile(fx.game + "/data/small" + std::to_string(i), SomeBytes(5000 + i, 10 + i));
  // Measured from the files on disk rather than computed, to give an independent total for the
  // progress reports.
  std::int64_t gameBytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fx.game)) {
    if (e.is_regular_file()) gameBytes += static_cast<std::int64_t>(e.file_size());
  }

  for (Chunking how : {Chunking::Content, Chunking::Fixed}) {
    std::map<std::string, base::Bytes> first;
    std::int64_t unique = 0;
    // One worker comes first on purpose: its tree fills `first` and becomes the reference for the
    // runs with 4 and 3.
    for (int workers : {1, 4, 3}) {
      SCOPED_TRACE(std::string(ChunkingName(how)) + " chunking, " + std::to_string(workers) + " workers");
      PublishOptions o = fx.options(1);
      // Each run gets a tree of its own. In a shared one the later runs would find the chunks
      // already present, and ChunksWritten would no longer equal UniqueChunks.
      o.OutDir = fx.dir.str("tree-" + std::string(ChunkingName(how)) + "-" + std::to_string(workers));
      o.Workers = workers;
      o.Chunking = how;
      std::vector<PublishProgress> seen;
      // Called from the working threads, but one call at a time, as PublishOptions promises; that
      // is why the vector needs no lock of its own here.
      o.Progress = [&](const PublishProgress& p) { seen.push_back(p); };
      auto r = Publish(o);
      ASSERT_TRUE(r.has_value()) << r.error().text();
      if (how == Chunking::Fixed) {
        EXPECT_EQ(r->UniqueChunks, 11);  // 4 + 1 + 6: the repeated block once
      } else {
        // Content-defined chunks are smaller than 4 MiB: more of them.
        EXPECT_GT(r->UniqueChunks, 11);
      }
      EXPECT_EQ(r->ChunksWritten, r->UniqueChunks);
      auto tree = TreeContents(o.OutDir);
      if (first.empty()) {
        first = tree;
        unique = r->UniqueChunks;
      } else {
        // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both maps, and with them megabytes
        // of file content, when they differ.
        EXPECT_TRUE(tree == first) << "the release tree differs from the one-worker tree";
      }
      // Progress rises to the game's size and never falls.
      ASSERT_FALSE(seen.empty());
      for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].TotalBytes, gameBytes);
        // Equal neighbours are allowed: the rule is that the count does not fall, not that each
        // report adds something. The last report must reach the total exactly.
        if (i > 0) {
          EXPECT_GE(seen[i].DoneBytes, seen[i - 1].DoneBytes);
        }
      }
      EXPECT_EQ(seen.back().DoneBytes, gameBytes);
    }
    // For the fixed cuts this is 11 + 2 = 13 files. A lock file or a temporary left behind would
    // make the count too high.
    EXPECT_EQ(first.size(), static_cast<std::size_t>(unique) + 2u);  // the chunks and the two envelopes
  }
}

// Covers the life of the tree's lock: refused while someone else holds it, held during a
// publication, gone afterwards, and not blocked by a file that merely remains.
TEST(Publish, OnePublicationAtATimeIntoATree) {
  Fixture fx;
  WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(1000, 1));
  WriteFile(fx.game + "/data/a.bin", SomeBytes(9'000'000, 2));
  ASSERT_TRUE(Publish(fx.options(1)).has_value());
  const std::string lockFile = fx.out + "/.publish.lock";
  EXPECT_FALSE(std::filesystem::exists(lockFile)) << "the lock file outlived the publication";

  // Another holder of the lock: the publication stops before it reads or
  // writes anything, and says why.
  WriteFile(fx.game + "/data/b.bin", SomeBytes(5000, 3));
  {
    // The inner block limits the life of `held`. Leaving it releases the lock and removes the
    // file, which is checked right after the block.
    auto held = lockTree(fx.out);
    ASSERT_TRUE(held.has_value()) << held.error().text();
    EXPECT_EQ(held->path(), lockFile);
    // Taken after the lock, so the lock file itself cannot be a difference between the two
    // snapshots.
    const auto before = TreeContents(fx.out);
    auto r = Publish(fx.options(2, "stable", "1.0.1"));
    ASSERT_FALSE(r.has_value());
    // The kind is checked as well as the text, so that a caller can recognise a busy tree without
    // parsing the message.
    EXPECT_TRUE(base::Is(r.error(), base::Kind::Busy));
    EXPECT_EQ(r.error().text(), "the release tree " + fx.out + " is in use: another publish holds its lock (" +
                                    lockFile + "); try again once it has finished");
    EXPECT_TRUE(TreeContents(fx.out) == before) << "a publication that found the tree locked changed it";
    // The lock is exclusive within one process too: a second attempt fails although the same test
    // already holds it. It returns at once and does not wait.
    auto again = lockTree(fx.out);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(base::Is(again.error(), base::Kind::Busy));
  }
  EXPECT_FALSE(std::filesystem::exists(lockFile));

  // A publication holds the lock while it places chunks, and lets go of it
  // once the envelopes are written.
  std::optional<bool> lockedWhilePlacing;
  auto o = fx.options(2, "stable", "1.0.1");
  o.Workers = 1;
  o.Progress = [&](const PublishProgress&) {
    // One probe is enough, so later progress calls return here and add no further attempts on the
    // lock.
    if (lockedWhilePlacing) return;
    // Tries to take the lock from inside the running publication; failing with Busy is the good
    // outcome. Should it succeed, `l` gives the lock back when the callback returns.
    auto l = lockTree(fx.out);
    lockedWhilePlacing = !l && base::Is(l.error(), base::Kind::Busy);
    // At this moment chunks are still being placed, so the envelope of the new version must not
    // exist yet.
    EXPECT_FALSE(std::filesystem::exists(fx.out + "/stable/1.0.1.json"));
  };
  auto r = Publish(o);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(lockedWhilePlacing.has_value());
  EXPECT_TRUE(*lockedWhilePlacing) << "the tree was not locked while chunks were placed";
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  // The returned lock is a temporary and is released at the end of this statement, so the
  // publication that follows can take it.
  EXPECT_TRUE(lockTree(fx.out).has_value());

  // A lock file left behind by a publication that crashed stops nobody; it
  // is removed when the next one ends.
  WriteFile(lockFile, "");
  // The mere existence of the file does not count as a held lock. Otherwise one crash would shut
  // the tree until somebody deleted the file by hand.
  ASSERT_TRUE(Publish(fx.options(3, "stable", "1.0.2")).has_value());
  EXPECT_FALSE(std::filesystem::exists(lockFile));
}

// The lock may have to create the tree's directory in order to have a place for its file. These
// steps settle who removes that directory again: the lock, but only if it made it and nothing was
// added.
TEST(Publish, TheLockOfANewTree) {
  Fixture fx;
  // The lock creates the tree; while it is held nobody else gets it, and the
  // tree goes again with the lock when nothing was put in it.
  {
    // Holding the lock is enough to make the directory appear; nothing has been published at this
    // point.
    auto held = lockTree(fx.out);
    ASSERT_TRUE(held.has_value()) << held.error().text();
    EXPECT_TRUE(std::filesystem::is_directory(fx.out));
    auto other = lockTree(fx.out);
    ASSERT_FALSE(other.has_value());
    EXPECT_THAT(other.error().text(), HasSubstr("the release tree " + fx.out + " is in use"));
  }
  EXPECT_FALSE(std::filesystem::exists(fx.out));

  // A refused publication into a new tree leaves nothing behind.
  WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(1000, 1));
  // A name that cannot be published, which lets the run fail on the game's content with otherwise
  // valid options.
  WriteFile(fx.game + "/what?", "x");
  ASSERT_FALSE(Publish(fx.options(1)).has_value());
  EXPECT_FALSE(std::filesystem::exists(fx.out));

  // A tree that existed before stays, even empty.
  std::filesystem::create_directories(fx.out);
  ASSERT_FALSE(Publish(fx.options(1)).has_value());
  // The same refusal as before, now with a directory that was there beforehand. It must survive,
  // and must be empty again, without a lock file.
  EXPECT_TRUE(std::filesystem::is_directory(fx.out));
  EXPECT_TRUE(std::filesystem::is_empty(fx.out));

  std::filesystem::remove(fx.game + "/what?");
  // This remove deletes a directory only when it is empty, which the check above has just
  // established.
  std::filesystem::remove(fx.out);
  auto r = Publish(fx.options(1));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_TRUE(std::filesystem::exists(fx.out + "/stable/latest.json"));
  EXPECT_FALSE(std::filesystem::exists(fx.out + "/.publish.lock"));
}

// One bad chunk among several being handled at once must end the whole publication, with a message
// that names the file and the chunk.
TEST(Publish, AChunkThatFailsStopsThePublication) {
  Fixture fx;
  // Eight chunks; the sixth is already in the tree, damaged.
  base::Bytes pak = SomeBytes(8 * 4'194'304, 21);
  WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(100, 22));
  WriteFile(fx.game + "/data/level.pak", pak);
  // Chunk names are digests of uncompressed content, so the name can be computed in advance: the
  // sixth chunk starts at 5 * 4,194,304 = 20,971,520.
  const std::string sixth = updater::hash(std::span(pak).subspan(5 * 4'194'304, 4'194'304));
  // A file under that name is taken for a chunk already published and is verified instead of
  // written. Writing it also creates the tree, which Temporaries needs at the end.
  WriteFile(fx.out + "/chunks/" + sixth, "not a frame");
  PublishOptions o = fx.options(1);
  o.Workers = 4;
  // The position worked out above holds only for fixed cuts; content-defined ones would give other
  // chunks, and the damaged file would not be met.
  o.Chunking = Chunking::Fixed;
  auto r = Publish(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("file \"data/level.pak\": published chunk " + fx.out + "/chunks/" + sixth +
                                          " does not verify"));
  EXPECT_FALSE(std::filesystem::exists(fx.out + "/stable/latest.json"));
  // Other workers may be in the middle of a write when the failure is found; their temporaries
  // have to be gone by the time Publish returns.
  EXPECT_EQ(Temporaries(fx.out), 0);
}

// Within a channel a version label stands for one set of files. Publishing it again is allowed for
// the same files, or for others when ReplaceVersion is set.
TEST(Publish, AVersionLabelNamesOneContentPerChannel) {
  Fixture fx;
  WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(1000, 1));
  WriteFile(fx.game + "/data/a.bin", SomeBytes(3000, 2));
  ASSERT_TRUE(Publish(fx.options(1)).has_value());
  const std::string versionFile = fx.out + "/stable/1.0.0.json";

  // The same files again: accepted (a republication with a higher sequence).
  auto same = Publish(fx.options(2));
  // Unchanged files under a higher sequence count as a republication, not a replacement, so
  // ReplacedPath stays empty and no chunk is written.
  ASSERT_TRUE(same.has_value()) << same.error().text();
  EXPECT_EQ(same->ChunksWritten, 0);
  EXPECT_EQ(same->ReplacedPath, "");

  // Each row makes one change to the published game. The rename matters because it leaves all
  // chunks as they were, so comparing chunk digests alone would miss it.
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"a changed file", [&] { WriteFile(fx.game + "/data/a.bin", SomeBytes(3000, 3)); }},
      {"an added file", [&] { WriteFile(fx.game + "/data/b.bin", SomeBytes(10, 4)); }},
      {"a removed file", [&] { std::filesystem::remove(fx.game + "/data/a.bin"); }},
      {"a file renamed", [&] { std::filesystem::rename(fx.game + "/data/a.bin", fx.game + "/data/c.bin"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the published files first, so each row differs from the release by its own change
    // and not by those of earlier rows.
    std::filesystem::remove_all(fx.game);
    WriteFile(fx.game + "/Corvanthiel.exe", SomeBytes(1000, 1));
    WriteFile(fx.game + "/data/a.bin", SomeBytes(3000, 2));
    c.change();
    const auto before = TreeContents(fx.out);
    // Sequence 3 is above the published 2, so the label is the only thing left to object to.
    auto r = Publish(fx.options(3));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "version 1.0.0 is already published on the stable channel with other content (" +
                                    versionFile +
                                    "); publish this build under a new version, or pass --replace-version to "
                                    "replace it");
    EXPECT_TRUE(TreeContents(fx.out) == before) << "a refused publication changed the tree";
  }

  // The latest envelope names the label too, even without its version file.
  std::filesystem::remove(versionFile);
  auto r = Publish(fx.options(3));
  ASSERT_FALSE(r.has_value());
  // With the version file gone the label is still found, through the manifest in latest.json. The
  // message then names that file as the place of the clash.
  EXPECT_THAT(r.error().text(), HasSubstr("with other content (" + fx.out + "/stable/latest.json)"));

  // Another channel has labels of its own; the explicit choice replaces.
  auto beta = Publish(fx.options(1, "beta"));
  // Accepted although the game now differs from what stable calls 1.0.0, since labels are compared
  // within a channel.
  ASSERT_TRUE(beta.has_value()) << beta.error().text();
  PublishOptions replace = fx.options(3);
  replace.ReplaceVersion = true;
  auto replaced = Publish(replace);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().text();
  // Names latest.json because the version file was deleted above; the launcher test further down
  // shows the usual case, where the version file is named.
  EXPECT_EQ(replaced->ReplacedPath, fx.out + "/stable/latest.json");
  auto m = updater::Verify(ReadBytes(versionFile), fx.key.publicKey);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Sequence, 3);
  // The replacement writes the version file again, and both envelopes are once more the same
  // bytes.
  EXPECT_EQ(ReadBytes(versionFile), ReadBytes(fx.out + "/stable/latest.json"));
}

// Rows of games and options that must be refused before a single chunk is stored, each with the
// part of the message that identifies the reason.
TEST(Publish, RefusesWhatLaunchersWouldRefuse) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative paths to create
    // Part of the expected message. Paths appear there quoted and escaped, so the one-backslash
    // file name a\b is expected with two backslashes.
    const char* want;
    // The defaults let most rows give just their files; the last rows override a field to test the
    // options. "Latest" is refused in any letter case shown here because its envelope would be
    // named like the channel's latest.json.
    std::string version = "1.0.0";
    std::string channel = "stable";
    std::int64_t sequence = 1;
  } cases[] = {
      {"reserved device name", {"Corvanthiel.exe", "x/aux.dat"}, "path \"x/aux.dat\" cannot be published"},
      {"name ending in a dot", {"Corvanthiel.exe", "trailing."}, "path \"trailing.\" cannot be published"},
      {"name ending in a space", {"Corvanthiel.exe", "space "}, "path \"space \" cannot be published"},
      {"wildcard", {"Corvanthiel.exe", "what?"}, "path \"what?\" cannot be published"},
      {"backslash", {"Corvanthiel.exe", "a\\b"}, "path \"a\\\\b\" cannot be published"},
      {"top-level .release.json", {"Corvanthiel.exe", ".release.json"}, "path \".release.json\" cannot be published"},
      {"letter case duplicates",
       {"Corvanthiel.exe", "A.txt", "a.txt"},
       "paths \"A.txt\" and \"a.txt\" differ only in letter case"},
      {"file and directory",
       {"Corvanthiel.exe", "Data", "data/x"},
       "file \"Data\" has the same name as the directory of \"data/x\""},
      {"no executable", {"game.exe"}, "no Corvanthiel.exe at its top level"},
      {"executable in lower case", {"corvanthiel.exe"}, "no Corvanthiel.exe at its top level"},
      {"executable not at the top", {"bin/Corvanthiel.exe"}, "no Corvanthiel.exe at its top level"},
      {"empty game", {}, "holds no files"},
      {"bad version", {"Corvanthiel.exe"}, "version \"-1\" must be", "-1"},
      {"version with a slash", {"Corvanthiel.exe"}, "version \"1/2\" must be", "1/2"},
      {"reserved version", {"Corvanthiel.exe"}, "version \"latest\" is reserved", "Latest"},
      {"bad channel", {"Corvanthiel.exe"}, "channel \"alpha\" is not", "1.0.0", "alpha"},
      {"sequence 0", {"Corvanthiel.exe"}, "sequence must be greater than 0", "1.0.0", "stable", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    // Created even when the row lists no files, so that the empty game is reported as holding no
    // files and not as a missing directory.
    std::filesystem::create_directories(fx.game);
    for (const auto& f : c.files) WriteFile(fx.game + "/" + f, "content of " + f);
    auto r = Publish(fx.options(c.sequence, c.channel, c.version));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().text(), HasSubstr(c.want));
    EXPECT_FALSE(std::filesystem::exists(fx.out + "/" + c.channel + "/latest.json"));
    // No chunk directory may appear either: names and options are checked before content is
    // stored.
    EXPECT_FALSE(std::filesystem::exists(fx.out + "/chunks"));
  }
}

// A game may hold regular files and directories. Anything else is refused by name and kind rather
// than skipped, so the publisher learns that a file would have been missing.
TEST(Publish, RefusesLinksAndSpecialFiles) {
  Fixture fx;
  WriteFile(fx.game + "/Corvanthiel.exe", "exe");
  // Lies outside the game directory. Following the link would put content into the release that is
  // not part of the game.
  WriteFile(fx.dir.str("outside.txt"), "secret");
  std::filesystem::create_symlink(fx.dir.str("outside.txt"), fx.game + "/link.txt");
  auto r = Publish(fx.options(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("game file \"link.txt\" is a symbolic link"));

  std::filesystem::remove(fx.game + "/link.txt");
  // The link leads to the directory that contains the game itself, so a walk that followed it
  // would come back to the same place again and again.
  std::filesystem::create_directory_symlink(fx.dir.path(), fx.game + "/linked-dir");
  r = Publish(fx.options(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("game file \"linked-dir\" is a symbolic link"));

  std::filesystem::remove(fx.game + "/linked-dir");
  std::filesystem::create_directories(fx.game + "/sub");
  // Opening a pipe to read normally waits for a writer, so the kind of the file has to be found
  // out without such an open; otherwise this test would hang.
  ASSERT_EQ(::mkfifo((fx.game + "/sub/pipe").c_str(), 0644), 0);
  r = Publish(fx.options(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("game file \"sub/pipe\" is a named pipe"));
  EXPECT_FALSE(std::filesystem::exists(fx.out + "/stable/latest.json"));
}

// A tree inside the game would become part of the next release made from that directory, so it is
// refused before anything is created.
TEST(Publish, RefusesATreeInsideTheGame) {
  Fixture fx;
  WriteFile(fx.game + "/Corvanthiel.exe", "exe");
  // Three spellings: the game directory itself, a directory in it, and one that reaches the same
  // place through "." and "..". The last refers to a `sub` that does not exist, so the check has
  // to cope with paths that are not there.
  for (const std::string& out : {fx.game, fx.game + "/tree", fx.game + "/./sub/../tree"}) {
    SCOPED_TRACE(out);
    auto o = fx.options(1);
    o.OutDir = out;
    auto r = Publish(o);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().text(), HasSubstr("must not be inside the game directory"));
  }
  EXPECT_FALSE(std::filesystem::exists(fx.game + "/tree"));
  EXPECT_FALSE(std::filesystem::exists(fx.game + "/chunks"));
  // A sibling whose name merely starts with the game's is fine.
  auto o = fx.options(1);
  // The path begins with the same characters as the game's but is a different directory. A plain
  // comparison of string prefixes would refuse it wrongly.
  o.OutDir = fx.game + "-tree";
  auto r = Publish(o);
  ASSERT_TRUE(r.has_value()) << r.error().text();
}

// The fixture does not create the game directory, and this test leaves it that way. The error has
// to name the path and keep the kind NotFound.
TEST(Publish, MissingGameDirectoryFails) {
  Fixture fx;
  auto r = Publish(fx.options(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr(fx.game));
  EXPECT_TRUE(base::Is(r.error(), base::Kind::NotFound));
}

// Joins the secret half of one pair to the public half of another. The mismatch must be reported
// as such, and not surface later as a signature that fails to verify.
TEST(Publish, RefusesAKeyPairThatDoesNotMatch) {
  Fixture fx;
  WriteFile(fx.game + "/Corvanthiel.exe", "exe");
  auto o = fx.options(1);
  o.Key.publicKey = NewKey().publicKey;
  auto r = Publish(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("does not belong"));
}

// Shows that signing does not judge the payload, whereas Verify does, and that SignManifest
// produces what Verify accepts.
TEST(SignEnvelope, SignsThePayloadAsItIs) {
  const auto key = NewKey();
  // A payload the launcher must refuse after checking the signature.
  const std::string bad =
      R"({"schema":2,"version":"1","channel":"stable","sequence":1,"executable":"Corvanthiel.exe","files":[]})";
  auto env = SignEnvelope(base::AsBytes(bad), key.secretKey);
  ASSERT_TRUE(env.has_value()) << env.error().text();
  // Unpacks the envelope without checking the signature, to compare the payload byte for byte with
  // what was given.
  auto decoded = base::json::Decode<updater::Envelope>(base::AsText(*env));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(base::AsText(decoded->Payload), bad);
  auto m = updater::Verify(*env, key.publicKey);
  ASSERT_FALSE(m.has_value());
  // The signature is valid, so the refusal concerns the content, here schema 2. A bad signature
  // would give another message, "release signature is invalid".
  EXPECT_EQ(m.error().text(), "unsupported release metadata");

  // A minimal valid manifest in field order: schema, version, channel, sequence, executable, then
  // one empty file with its size, digest and no chunks.
  updater::Manifest good{1, "2.0", "beta", 3, "Corvanthiel.exe", {{"Corvanthiel.exe", 0, updater::hash(""), {}}}};
  auto signedGood = SignManifest(good, key.secretKey);
  ASSERT_TRUE(signedGood.has_value());
  auto verified = updater::Verify(*signedGood, key.publicKey);
  ASSERT_TRUE(verified.has_value()) << verified.error().text();
  EXPECT_EQ(verified->Version, "2.0");
  EXPECT_FALSE(updater::Verify(*signedGood, NewKey().publicKey).has_value());

  // A seed of 31 bytes, one short, must give an error and not a signature.
  EXPECT_FALSE(SignEnvelope(base::AsBytes(bad), std::span(key.secretKey).first(31)).has_value());
}

TEST(CompressChunk, StaysWithinTheLauncherLimits) {
  // Incompressible data is the worst case for the compressed size.
  base::Bytes noise(4'194'304);
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (auto& x : noise) x = static_cast<std::uint8_t>(rng());
  // The fast end of the range and the default. The limits on frame size and window have to hold at
  // both.
  for (int level : {1, 19}) {
    SCOPED_TRACE(level);
    auto frame = CompressChunk(noise, level);
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_LE(static_cast<std::int64_t>(frame->size()), updater::kMaxCompressedChunkSize);
    ZSTD_frameHeader h{};
    ASSERT_EQ(ZSTD_getFrameHeader(&h, frame->data(), frame->size()), 0u);
    EXPECT_LE(h.windowSize, 4'194'304u);
    auto decoder = updater::ZstdDecoder::create();
    ASSERT_TRUE(decoder.has_value());
    // A full round trip through the launcher's decoder, which is given the digest and both sizes
    // as a manifest would state them.
    auto back =
        updater::decode(*frame, updater::hash(noise), 4'194'304, static_cast<std::int64_t>(frame->size()), *decoder);
    ASSERT_TRUE(back.has_value()) << back.error().text();
  }
  // Zstandard itself takes level 0 to mean its default, but here it is an error. The other bound
  // is 22, its highest level, so 23 is refused too.
  EXPECT_FALSE(CompressChunk(noise, 0).has_value());
  EXPECT_FALSE(CompressChunk(noise, 23).has_value());
}

// A Windows program's first bytes, then some content.
base::Bytes LauncherBytes(size_t n, unsigned seed) {
  // `n` must be at least 2, as the first two bytes are overwritten without a check.
  base::Bytes b = SomeBytes(n, seed);
  b[0] = 'M';
  b[1] = 'Z';
  return b;
}

// The counterpart of Fixture::options for the launcher channel. GameDir stays empty on purpose,
// because a publication that names both sources is refused.
PublishOptions LauncherOptions(const Fixture& fx, const std::string& exe, std::int64_t sequence,
                               std::string version = "2.0.0") {
  PublishOptions o;
  o.LauncherExe = exe;
  o.Channel = std::string(updater::kLauncherChannel);
  o.Version = std::move(version);
  o.Sequence = sequence;
  o.Key = fx.key;
  o.OutDir = fx.out;
  o.Level = 3;
  return o;
}

// Publishes the launcher beside a game in one tree and shows what the two share, the chunk store,
// and what they keep apart: sequence, jump limit and version labels.
TEST(PublishLauncher, PublishesTheExecutableAsTheLauncherChannelsOneFile) {
  Fixture fx;
  // Two chunks, the second one shared with the game: one chunk store.
  const base::Bytes shared = SomeBytes(3000, 31);
  base::Bytes exe = LauncherBytes(4'194'304, 30);
  // The executable is now 4,194,304 + 3000 bytes long, so a fixed cut falls exactly where `shared`
  // begins.
  exe.insert(exe.end(), shared.begin(), shared.end());
  const std::string exePath = fx.dir.str("build/corvanthiel-launcher-x64.exe");
  WriteFile(exePath, exe);
  WriteFile(fx.game + "/Corvanthiel.exe", shared);
  ASSERT_TRUE(Publish(fx.options(40)).has_value());

  // The launcher channel counts its own sequence: 1 after the game's 40.
  // (Fixed cuts make the executable's tail the game's chunk.)
  PublishOptions launcher = LauncherOptions(fx, exePath, 1);
  launcher.Chunking = Chunking::Fixed;
  auto r = Publish(launcher);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto m = updater::Verify(ReadBytes(fx.out + "/launcher/latest.json"), fx.key.publicKey);
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(m->Channel, "launcher");
  // The source is called corvanthiel-launcher-x64.exe. The manifest uses the fixed published name
  // instead, both as the executable and as the path of its one file.
  EXPECT_EQ(m->Executable, "CorvanthielLauncher.exe");
  EXPECT_EQ(m->Version, "2.0.0");
  EXPECT_EQ(m->Sequence, 1);
  ASSERT_EQ(m->Files.size(), 1u);
  EXPECT_EQ(m->Files[0].Path, "CorvanthielLauncher.exe");
  EXPECT_EQ(m->Files[0].Size, static_cast<std::int64_t>(exe.size()));
  EXPECT_EQ(m->Files[0].SHA256, updater::hash(exe));
  ASSERT_EQ(m->Files[0].Chunks.size(), 2u);
  // Of the two chunks just the first is new; the second was stored by the game's publication and
  // is found under the same digest.
  EXPECT_EQ(r->ChunksWritten, 1);
  EXPECT_EQ(r->ChunksExisting, 1);  // the game's
  EXPECT_EQ(ReadBytes(fx.out + "/launcher/2.0.0.json"), r->Envelope);
  EXPECT_EQ(ReadBytes(fx.out + "/launcher/latest.json"), r->Envelope);
  EXPECT_EQ(r->LatestPath, fx.out + "/launcher/latest.json");
  auto decoder = updater::ZstdDecoder::create();
  ASSERT_TRUE(decoder.has_value());
  // Joining the decoded chunks in manifest order must give back the executable exactly, as when a
  // launcher assembles the file.
  base::Bytes assembled;
  for (const auto& c : m->Files[0].Chunks) {
    auto content =
        updater::decode(ReadBytes(fx.out + "/chunks/" + c.SHA256), c.SHA256, c.Size, c.CompressedSize, *decoder);
    ASSERT_TRUE(content.has_value()) << content.error().text();
    assembled.insert(assembled.end(), content->begin(), content->end());
  }
  EXPECT_TRUE(assembled == exe);
  // The game channel is untouched.
  auto stable = PublishedSequence(fx.out, "stable", fx.key.publicKey);
  ASSERT_TRUE(stable.has_value());
  EXPECT_EQ(*stable, 40);

  // Its own sequence check, jump limit and version labels.
  auto same = Publish(LauncherOptions(fx, exePath, 1, "2.0.1"));
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().text(),
            "sequence 1 is not greater than 1, the sequence of the release published on the launcher channel");
  auto jump = Publish(LauncherOptions(fx, exePath, 1'000'002, "2.0.1"));
  ASSERT_FALSE(jump.has_value());
  // 1'000'002 is 1'000'001 above the published 1, one more than allowed.
  EXPECT_THAT(jump.error().text(), HasSubstr("is more than 1000000 above 1, the sequence of the release published on "
                                             "the launcher channel"));
  const std::string other = fx.dir.str("other.exe");
  WriteFile(other, LauncherBytes(5000, 32));
  auto relabel = Publish(LauncherOptions(fx, other, 2, "2.0.0"));
  ASSERT_FALSE(relabel.has_value());
  EXPECT_THAT(relabel.error().text(),
              HasSubstr("version 2.0.0 is already published on the launcher channel with other content"));
  EXPECT_EQ(ReadBytes(fx.out + "/launcher/latest.json"), r->Envelope);
  auto o = LauncherOptions(fx, other, 2, "2.0.0");
  o.ReplaceVersion = true;
  auto replaced = Publish(o);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().text();
  // Both the version file and latest.json carry the label 2.0.0 at this point; the version file is
  // the one reported.
  EXPECT_EQ(replaced->ReplacedPath, fx.out + "/launcher/2.0.0.json");

  // A second publication into the tree, here the lock's other holder, stops
  // at once.
  {
    auto held = lockTree(fx.out);
    ASSERT_TRUE(held.has_value()) << held.error().text();
    // Sequence 3 and the label 2.0.2 would both be accepted, as the publication further down
    // shows, so the held lock is what stops this one.
    auto busy = Publish(LauncherOptions(fx, exePath, 3, "2.0.2"));
    ASSERT_FALSE(busy.has_value());
    EXPECT_TRUE(base::Is(busy.error(), base::Kind::Busy));
    EXPECT_FALSE(std::filesystem::exists(fx.out + "/launcher/2.0.2.json"));
  }

  // A link to the executable publishes the file it names.
  std::filesystem::create_symlink(exePath, fx.dir.str("current.exe"));
  // Unlike links inside a game directory, a link given as the executable is followed. Its target's
  // content is published, under the usual fixed name.
  auto linked = Publish(LauncherOptions(fx, fx.dir.str("current.exe"), 3, "2.0.2"));
  ASSERT_TRUE(linked.has_value()) << linked.error().text();
  EXPECT_EQ(linked->Manifest.Files[0].SHA256, updater::hash(exe));
  EXPECT_EQ(linked->Manifest.Files[0].Path, "CorvanthielLauncher.exe");
}

// Tries sources that are not Windows programs, and some that are no regular file at all. The error
// has to name the path, and no tree may be created.
TEST(PublishLauncher, RefusesWhatIsNotAWindowsExecutable) {
  Fixture fx;
  const std::string path = fx.dir.str("launcher.exe");
  struct Case {
    const char* name;
    // Puts the row's object at `path`; the row for a missing file does nothing.
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {"empty", [&] { WriteFile(path, ""); }, "the launcher executable " + path + " is empty"},
      {"an ELF program",
       [&] {
         // The text is split in two because a hexadecimal escape takes in all the hexadecimal
         // digits that follow it: written as one literal, the E of ELF would become part of the
         // escape.
         WriteFile(path,
                   "\x7f"
                   "ELF\x02\x01\x01");
       },
       "the launcher executable " + path + " is not a Windows executable: it does not start with \"MZ\""},
      {"one byte", [&] { WriteFile(path, "M"); },
       "the launcher executable " + path + " is not a Windows executable: it does not start with \"MZ\""},
      {"lower case", [&] { WriteFile(path, "mz rest"); },
       "the launcher executable " + path + " is not a Windows executable: it does not start with \"MZ\""},
      {"a directory", [&] { std::filesystem::create_directories(path); },
       "the launcher executable " + path + " is a directory, not a file"},
      {"missing", [] {}, "the launcher executable " + path + ": No such file or directory"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
       "the launcher executable " + path + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears whatever the row before left there, be it a file, a directory or a pipe,
    // and does not mind when there is nothing.
    std::filesystem::remove_all(path);
    c.make();
    auto r = Publish(LauncherOptions(fx, path, 1));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().text(), HasSubstr(c.want));
    EXPECT_FALSE(std::filesystem::exists(fx.out)) << "a refused publication left a tree";
  }
}

// The channel decides which source is required, and giving the other one as well is an error
// rather than being ignored.
TEST(PublishLauncher, EachChannelTakesItsOwnSource) {
  Fixture fx;
  WriteFile(fx.game + "/Corvanthiel.exe", LauncherBytes(100, 1));
  const std::string exe = fx.dir.str("launcher.exe");
  WriteFile(exe, LauncherBytes(100, 2));
  struct Case {
    const char* name;
    // Turns a valid launcher publication into an invalid one. In the last row the executable stays
    // set beside the game directory, so the message complains of the extra source.
    std::function<void(PublishOptions&)> change;
    const char* want;
  } cases[] = {
      {"launcher without executable", [](PublishOptions& o) { o.LauncherExe.clear(); }, "no launcher executable given"},
      {"launcher with a game directory", [&](PublishOptions& o) { o.GameDir = fx.game; },
       "the launcher channel takes the launcher's executable, not a game directory"},
      {"game channel with the launcher",
       [&](PublishOptions& o) {
         o.Channel = "beta";
         o.GameDir = fx.game;
       },
       "the beta channel takes a game directory, not the launcher's executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = LauncherOptions(fx, exe, 1);
    c.change(o);
    // CheckOptions finds the problem from the options alone, and Publish must report it in the
    // same words.
    auto checked = CheckOptions(o);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text(), c.want);
    auto r = Publish(o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.want);
  }
  // Checked once after all rows: none of the refused publications may have created the tree.
  EXPECT_FALSE(std::filesystem::exists(fx.out));
}

}  // namespace
}  // namespace publish
