/*
 * Runs ZstdDecoder and the chunk verification rule on known frames and checks the content or the
 * error text that comes back. Embedded hex frames go through unhex into decompress or decode,
 * while the expected content is rebuilt in code by repeat, bytesOf or huffmanText, so a frame
 * constant and the expression that rebuilds its content must change together. Each test makes its
 * own decoder with newDecoder and keeps it for all its inputs, so tests share no context, yet
 * reuse after successes and failures is exercised. Outside Windows, further tests compress
 * generated content with zstd itself and try sizes up to and beyond 4 MiB.
 */
#include "updater/zstd_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "updater/manifest.h"

#ifndef _WIN32
#include <zstd.h>

#include <random>
#endif

namespace updater {
namespace {

using ::testing::HasSubstr;

// Frames made with the zstd command-line tool (1.5.4); the Windows build has
// no compressor, so they are embedded.

// "corvanthiel " 40 times (480 bytes): zstd -19 --check.
constexpr std::string_view kTextFrame = "28b52ffd64e0009d000060636f7276616e746869656c200100d1574b12342cf688";
// "streamed without a declared size\n": zstd --check --no-content-size from a
// pipe, so the header has a 2 MiB window and no content size.
constexpr std::string_view kStreamFrame =
    "28b52ffd045809010073747265616d656420776974686f75742061206465636c617265642073697a650a6d847d36";
// 4,194,304 zero bytes: zstd --check --zstd=wlog=22 (window exactly 4 MiB).
constexpr std::string_view kZeros4MiBFrame =
    "28b52ffda4000040005400001000000100fbff39c0020200100002001000020010000200100002001000020010000200100002001000"
    "020010000200100002001000020010000200100002001000020010000200100002001000020010000200100002001000020010000200"
    "1000020010000200100002001000020010000200100002001000020010000200100003001000289dbc7c";
// "small content under a large window\n": zstd --check --zstd=wlog=23
// --no-content-size from a pipe: tiny content, but an 8 MiB window.
constexpr std::string_view kLargeWindowFrame =
    "28b52ffd0468190100736d616c6c20636f6e74656e7420756e6465722061206c617267652077696e646f770a4c0d1069";
// 8,388,608 zero bytes: zstd --check --zstd=wlog=23 (an 8 MiB window).
constexpr std::string_view kZeros8MiBFrame =
    "28b52ffda4000080005400001000000100fbff39c0020200100002001000020010000200100002001000020010000200100002001000"
    "020010000200100002001000020010000200100002001000020010000200100002001000020010000200100002001000020010000200"
    "100002001000020010000200100002001000020010000200100002001000020010000200100002001000020010000200100002001000"
    "020010000200100002001000020010000200100002001000020010000200100002001000020010000200100002001000020010000200"
    "100002001000020010000200100002001000020010000200100002001000020010000200100002001000020010000200100002001000"
    "030010000fdff661";

// huffmanText() (4096 letters a..h): zstd -19 --check. Its literals are
// Huffman-coded in four streams, the path zstd's x86-64 assembly loop serves.
constexpr std::string_view kHuffmanFrame =
    "28b52ffd64000fbd30000a00491807f00d9999399f7b810181018101c3aaca89121bb774a7cc4d7706c8a4afd83baba769932123cd22"
    "d9a96cf88d4a191228011eb728706e3817f07183c9ecaa12d31cc0fc00a8b2ed0fd2412bb0550f2457449d07eba19b0dece42c0c0ef1"
    "531bdfa6009b660e9857e391d3e7f7bde8f134067323683518a5a7a613023d13ba8e13e909538cbdc15f60fdc2791d8fe7ba79aaf9e4"
    "1e7437e956298b1a9aa43db5f7cf9bdf6f44db2c43d5fcc00768cc5266e3f77613f7cd176e6e5e45cc02f531180b52a413b8ccdf91a6"
    "83eda52c29700c679ad5c44a1b91d6404485275cc47397533b372e8ae1d3b5f5df6d49fc24469ec181dd625bc70faa1b1696a50eec20"
    "86d61e2d7129958ec1495a3fc527c2ee58cbfc40929a53777e0c5710ee5ded6a0af98ff82e0e38d55a72c6ce8a494ec759dc08febd0b"
    "68623e8c50cddf8027a73817fba8fa049d8e7c01b413d92213f6ed6e6d8b745f1edce9c21325e4c6bf538b81e8289855ddd5144c1d53"
    "14f980f86e6853b65accfe9fdcd68848abff9248b5592194fbbfec3c0ff99ad3b6d80106027c1df76113e4de413a60d4b5628d51e7a1"
    "abea9a32752cb1dc1198d01673c3e35f98c7797572be5929cd60ae93b0e56b64682447a48bcaa27cdb0e27927306d446d81d0efc17fa"
    "1d1713c8e08e9b19b48221e95db3c85975fe6ec20ac07d23c9a952d785cc245052a4afd87f1bf1323e016d8a5a9ff320fc872d6e52a6"
    "a9ad533f25aba96a76f70a61e67d05e488709c68537e26cbb516e031c289cac10e45e25cf9747d242925b471ddf93d4c2d83ca4f8203"
    "697c7a0cfda3e3960ffeec65d785f30c3c612c330ec56d098f013a5d038669b83631dc38e2dc5d0b66d126eedfc55c6a9ece550729bc"
    "56e9b1ffd228861f22f3b3d698cc03be562029a3c44a9e4e4f5d8fa5ccab9561bbf2e86e86b6c33174713d9bcff9f67431d931d50d82"
    "1cef68ed641a7da41f2db91e499e66be762e2b58f69d56f42e807151e461ddd88793e516cea451def9fc0fe608be8afb283c0d4d933d"
    "b5f48a8359e2cef29f0988656cb4fd6b1e15ace30522212c1838e1ead4ca4628b92c7e1a448dfe809c017a59f5615bc8b7c71a3e296d"
    "993f5d6ad896973f6fe045ab43d1e74135a596ab887c0517a82ac1347e7b3c0a73d1ed7421c1f9fc88ad00fb02176bc4d4a06c118f83"
    "7cde9e558f4912ba1a8365d9d643a345c8bc93001fcaa9b2c82bb12d1a225f2e5fe63bec68846bce92b8aef9d9d7bbc930730f99ae25"
    "7f0cab9d0b4b26d05bec64bc545ab737472873b36c60be4cb4731ea7d2882f974e5d2ecb5646bc2ccc8d4a7df583477b7cd298051516"
    "cc554962751dec2bac7cdc1abdb0653248b198ac3a3fe1a6c59d6efbb376d67ae01fd4aebc7d3d7d420e5000e08da65a524fb4b0fbdb"
    "1c533f17d76a97a3fbdbc99263ddb0b6571a72fae4f8bc43f5a27de2c3297d53de96b63ec22585eb1fddaeae7c9c67ef227eebc94914"
    "478cab1cbdd1fdf584bc41cbbedcff941ba6e3b2784437021ca1d8fdae880c4d8be1fcdce2856218c960ff0011132e1bce5cf533886a"
    "3680d159a1f999a6303ff046a8c8d0bd8057537235fc7c506c4c07b5cf39ac40e6b29053b40b947bfc9f2c119c21db4001b5be8af5bf"
    "2e1cb752b2277a66bb3f4851268635cce766199b6f0bb1d0bd16c432154b925aef2d36be980e5742f4b7381ca892007d14ad5a5ecb59"
    "f1a19c2a3706336a62ff5c909b69da3df380b1576c6dddff3744c36f84e9d0daf8a35064e69277f0321e77d5f7a38381a573f3b7b532"
    "992e776ca0b177972ab2c5a623a60a01bd183b3e1d073187494d0e7f4b880cefcab3333713940666121df41c309aca443d7901568a58"
    "ad9362bcb5c0ea558e12332b9896de18361c38880d745d1295db05cc8b45096affa670a063a474befd5c5eaaf39d445560b72ee73d42"
    "33d2f95d09a152c5056b111788a1f0eac691569e3446c2cb60df6b3c75a948ba9e5f804ad973e95ed5c9702242ac5bbbd5375906351d"
    "6acba03783893151cbba46079638db1908a43122ce170108b3a8be5622beb10bb55d04b0de6bddae1118b5622c2cf0feffa9357d14ee"
    "58d819e45ee22e69d74aed055cfd0768f4ee537d328f5b09e742f6b5030e868c5a0add6a1235e9af0bc6ca65bce03d3cb906de6e0c25"
    "210100fbaddc33";

base::Bytes unhex(std::string_view hex) {
  auto b = base::HexDecode(hex);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one. A bad constant is therefore reported here with its hex
  // text, and the test goes on with an empty buffer.
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(base::Bytes{});
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

base::Bytes bytesOf(std::string_view s) {
  auto b = base::AsBytes(s);
  // Copies the range, so the result does not depend on the lifetime of `s`, which is often a
  // temporary string from repeat.
  return {b.begin(), b.end()};
}

// Rebuilds the content of kHuffmanFrame from a fixed recurrence instead of embedding 4096 letters.
// Seed, constants and length are tied to that frame: changing one of them makes the comparison
// with the decoded frame fail.
base::Bytes huffmanText() {
  base::Bytes out;
  std::uint32_t x = 1;
  for (int i = 0; i < 4096; ++i) {
    // The product may wrap at 32 bits without harm: 2^31 divides 2^32, so the remainder is the
    // same as for the full product.
    x = (x * 1103515245u + 12345u) % (1u << 31);
    // Takes the letter from the bits above the low sixteen. In the first round x becomes
    // 1103527590, x >> 16 is 16838, and 16838 % 8 is 6, which gives 'g'.
    out.push_back(static_cast<std::uint8_t>('a' + (x >> 16) % 8));
  }
  return out;
}

ZstdDecoder newDecoder() {
  auto d = ZstdDecoder::create();
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().text());
  // The move is required: ZstdDecoder owns its context through a unique_ptr and cannot be copied.
  return std::move(*d);
}

// A frame as hex text together with the content it must decode to. The size of `content` also
// serves as the output capacity and as the declared chunk size.
struct ValidFrame {
  const char* name;
  std::string_view frame;
  base::Bytes content;
};

// Frames that the decoder must accept. The 4 MiB entry sits exactly on the window limit, which
// passes because checkWindows refuses only windows greater than kZstdMaxWindow. The two frames
// with 8 MiB windows are left out, since they are refused whatever the capacity.
std::vector<ValidFrame> validFrames() {
  return {
      {"text", kTextFrame, bytesOf(repeat("corvanthiel ", 40))},
      {"stream without content size", kStreamFrame, bytesOf("streamed without a declared size\n")},
      {"4 MiB of zeros in a 4 MiB window", kZeros4MiBFrame, base::Bytes(4'194'304, 0)},
      {"Huffman-coded literals", kHuffmanFrame, huffmanText()},
  };
}

TEST(ZstdDecoder, DecodesValidFramesWithExactCapacity) {
  // One decoder serves all frames, so each decode after the first also shows that the previous one
  // left nothing behind in the context.
  auto decoder = newDecoder();
  for (const auto& f : validFrames()) {
    SCOPED_TRACE(f.name);
    // The capacity equals the content size, so this fails if decoding needs even one spare byte in
    // the output buffer.
    auto out = decoder.decompress(unhex(f.frame), f.content.size());
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(*out, f.content);

    auto frame = unhex(f.frame);
    // The same frame through the full rule: decode uses the content size as capacity, then
    // compares length and digest, so all three values must agree with the frame.
    auto checked = decode(frame, hash(f.content), static_cast<std::int64_t>(f.content.size()),
                          static_cast<std::int64_t>(frame.size()), decoder);
    ASSERT_TRUE(checked.has_value()) << checked.error().text();
    EXPECT_EQ(*checked, f.content);
  }
}

TEST(ZstdDecoder, LargerCapacityYieldsOnlyTheContent) {
  auto decoder = newDecoder();
  auto out = decoder.decompress(unhex(kTextFrame), 4096);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  // decompressInto first sizes the buffer to the full capacity of 4096 and then cuts it to the 480
  // bytes written; without that second resize the caller would get 3616 extra bytes.
  EXPECT_EQ(out->size(), 480u);
}

TEST(ZstdDecoder, OutputBeyondCapacityFails) {
  auto decoder = newDecoder();
  // One byte less than the 480 the frame holds, the closest capacity that must fail. The stream
  // frame below holds 33 bytes and gets room for 10.
  auto out = decoder.decompress(unhex(kTextFrame), 479);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "Destination buffer is too small");

  // A frame without a declared size is stopped at the capacity as well.
  out = decoder.decompress(unhex(kStreamFrame), 10);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "Destination buffer is too small");
}

TEST(ZstdDecoder, DamagedFramesFail) {
  const base::Bytes text = unhex(kTextFrame);
  // Pins the frame length, because the cases below address bytes by position: index 32 is the last
  // byte, and the last four bytes are the content checksum.
  ASSERT_EQ(text.size(), 33u);
  base::Bytes badChecksum = text;
  badChecksum[32] ^= 0x01;
  base::Bytes badLiteral = text;
  // Flipping bit 0x20 turns 'c' (0x63) into 'C' (0x43). The frame keeps a valid structure and
  // still decodes to 480 bytes, so only the checksum can reveal the change.
  badLiteral[11] ^= 0x20;  // inside the literal "corvanthiel "
  ASSERT_EQ(text[11], 'c');
  base::Bytes truncated(text.begin(), text.end() - 1);
  // Drops the whole checksum while the frame header still announces one, so the decoder runs out
  // of input after the last block.
  base::Bytes noChecksum(text.begin(), text.end() - 4);
  base::Bytes headerOnly(text.begin(), text.begin() + 6);
  base::Bytes trailingGarbage = text;
  trailingGarbage.push_back(0x00);

  struct Case {
    const char* name;
    base::Bytes in;
    // An empty string matches every text, so for those cases only the check for a non-empty error
    // applies.
    const char* want;  // a part of zstd's text
  } cases[] = {
      {"checksum byte flipped", badChecksum, "checksum"},
      {"content byte flipped", badLiteral, "checksum"},
      {"last byte missing", truncated, ""},
      {"checksum missing", noChecksum, ""},
      {"header only", headerOnly, ""},
      {"bytes after the frame", trailingGarbage, ""},
      {"not zstd at all", bytesOf("hello, world"), ""},
  };
  auto decoder = newDecoder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decoder.decompress(c.in, 480);
    // ASSERT ends the test here, since the next lines read the error, which a successful result
    // does not have.
    ASSERT_FALSE(out.has_value());
    EXPECT_FALSE(out.error().text().empty());
    EXPECT_THAT(out.error().text(), HasSubstr(c.want));

    // The decoder stays usable after a failure.
    auto again = decoder.decompress(text, 480);
    // Decodes the intact frame after every damaged one. This depends on decompressInto resetting
    // the session after a failed decode.
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(again->size(), 480u);
  }
}

TEST(ZstdDecoder, RefusesWindowsAboveFourMiB) {
  auto decoder = newDecoder();
  base::Bytes concatenated = unhex(kTextFrame);
  base::Bytes large = unhex(kLargeWindowFrame);
  // The first frame is acceptable and the second is not, so checkWindows has to step over the
  // first by its compressed size to find the large window. Both contents together are 480 + 35 =
  // 515 bytes, well within the capacity of 1000, so lack of room cannot be the cause of the
  // failure.
  concatenated.insert(concatenated.end(), large.begin(), large.end());
  struct Case {
    const char* name;
    base::Bytes in;
    size_t capacity;
  } cases[] = {
      // Decodes to 35 bytes, yet the header asks for an 8 MiB window.
      {"tiny content, 8 MiB window", large, 1000},
      // Capacity would suffice; the window does not.
      {"8 MiB content", unhex(kZeros8MiBFrame), kZstdMaxDecodeMemory},
      // Every frame of the buffer is checked, not only the first.
      {"second frame", concatenated, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decoder.decompress(c.in, c.capacity);
    ASSERT_FALSE(out.has_value());
    // The exact text shows that the window check refused the frame, not the capacity check or the
    // output limit.
    EXPECT_EQ(out.error().text(), "Frame requires too much memory for decoding");
  }
}

TEST(ZstdDecoder, RefusesCapacityAboveMemoryLimit) {
  auto decoder = newDecoder();
  // One byte above the limit, 16,777,217. The request is refused before the output buffer is
  // resized, so the test does not allocate that much.
  auto out = decoder.decompress(unhex(kTextFrame), kZstdMaxDecodeMemory + 1);
  ASSERT_FALSE(out.has_value());
  EXPECT_THAT(out.error().text(), HasSubstr("memory limit"));
}

TEST(ChunkDecode, VerificationRule) {
  const base::Bytes frame = unhex(kTextFrame);
  const base::Bytes content = bytesOf(repeat("corvanthiel ", 40));
  const std::string digest = hash(content);
  const auto n = static_cast<std::int64_t>(frame.size());
  // Each case changes one input of an otherwise valid call, and `want` shows which step must
  // object. The compressed length is compared first, then the frame is decoded, and last come the
  // content's length and digest.
  struct Case {
    const char* name;
    base::Bytes compressed;
    std::string digest;
    std::int64_t size, compressedSize;
    // A part of the expected text. With size 479 the decoder itself runs out of room, while with
    // 481 decoding succeeds with 480 bytes and the length comparison afterwards fails, hence the
    // two different texts.
    const char* want;
  } cases[] = {
      {"compressed size one short", frame, digest, 480, n - 1, "compressed chunk size mismatch"},
      {"compressed size one over", frame, digest, 480, n + 1, "compressed chunk size mismatch"},
      {"declared size smaller than content", frame, digest, 479, n, "Destination buffer is too small"},
      {"declared size larger than content", frame, digest, 481, n, "chunk integrity failure"},
      {"digest of other content", frame, hash(std::string_view("other")), 480, n, "chunk integrity failure"},
      {"digest in upper case", frame,
       [&] {
         std::string d = digest;
         // toupper is defined only for values of unsigned char and EOF, hence the inner cast. The
         // digest is compared as plain text, so the same digits in another case do not match.
         for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return d;
       }(),
       480, n, "chunk integrity failure"},
      {"damaged checksum",
       [&] {
         base::Bytes b = frame;
         // Changes the stored checksum but not the frame's length, so the compressed size check
         // still passes and the error comes from the decoder.
         b.back() ^= 0x80;
         return b;
       }(),
       digest, 480, n, "checksum"},
  };
  auto decoder = newDecoder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = decode(c.compressed, c.digest, c.size, c.compressedSize, decoder);
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error().text(), HasSubstr(c.want));
  }
  // The unchanged inputs must pass with the same decoder, which shows that the cases above failed
  // because of their one altered value.
  auto ok = decode(frame, digest, 480, n, decoder);
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(*ok, content);
}

#ifndef _WIN32
// The native build also has zstd's compressor: round trips of full-size chunks.
base::Bytes compress(std::span<const std::uint8_t> in, int windowLog) {
  // Compresses `in` into a single frame with a content checksum. `windowLog` is the base-2
  // logarithm of the window: 22 allows 4 MiB, the decoder's limit, and 23 allows 8 MiB.
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  // ZSTD_compressBound gives the worst-case size, so the output always has room; the buffer is cut
  // to the real length afterwards.
  base::Bytes out(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

base::Bytes randomBytes(size_t n, unsigned seed) {
  // The standard fixes the sequence of mt19937 for a given seed, so a failure can be repeated with
  // the same content.
  std::mt19937 rng(seed);
  base::Bytes b(n);
  // About one byte in seven takes an arbitrary value and the others are letters from 'a' to 'd',
  // so the data compresses but is not trivial.
  for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
  return b;
}

TEST(ZstdDecoderNative, RoundTripsFullSizeChunks) {
  auto decoder = newDecoder();
  // From a single byte up to 4,194,304, the largest chunk and exactly the window limit. The size
  // also seeds the content.
  for (size_t size : {size_t{1}, size_t{65'537}, size_t{4'194'304}}) {
    SCOPED_TRACE(size);
    base::Bytes content = randomBytes(size, static_cast<unsigned>(size));
    base::Bytes frame = compress(content, 22);
    auto out =
        decode(frame, hash(content), static_cast<std::int64_t>(size), static_cast<std::int64_t>(frame.size()), decoder);
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(*out, content);
  }
}

TEST(ZstdDecoderNative, OneByteMoreThanDeclaredFails) {
  auto decoder = newDecoder();
  // One byte more than 4 MiB. Window log 22 keeps the frame within the window limit, so the decode
  // gets past checkWindows and fails on the output capacity instead.
  base::Bytes content = randomBytes(4'194'305, 7);
  base::Bytes frame = compress(content, 22);
  auto out = decoder.decompress(frame, 4'194'304);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "Destination buffer is too small");
}

TEST(ZstdDecoderNative, RefusesLargeWindowEvenWhenContentFits) {
  auto decoder = newDecoder();
  // 6,000,000 bytes fit the 16 MiB capacity but not a 4 MiB window. With window log 23 the header
  // asks for at least the content size, which is above 4,194,304, so the frame must be refused
  // before decoding.
  base::Bytes content = randomBytes(6'000'000, 9);
  base::Bytes frame = compress(content, 23);
  auto out = decoder.decompress(frame, kZstdMaxDecodeMemory);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text(), "Frame requires too much memory for decoding");
}
#endif

}  // namespace
}  // namespace updater
