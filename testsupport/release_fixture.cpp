/*
 * Builds a signed release from plain byte arrays and loads it into a ReleaseServer. BuildRelease
 * cuts each file into pieces, stores each piece as a raw frame under the hash of its uncompressed
 * bytes, lists the pieces in the manifest and signs the encoded manifest last. Serve then
 * publishes the frames and the envelope.
 */
#include "testsupport/release_fixture.h"

#include <algorithm>
#include <random>

#include "base/crypto.h"
#include "base/json.h"
#include "testsupport/release_server.h"
#include "updater/manifest_json.h"

namespace testsupport {

base::Bytes StoredZstdFrame(std::span<const std::uint8_t> content) {
  base::Bytes f = {0x28, 0xB5, 0x2F, 0xFD};
  // Frame header: single segment (the window is the content size), 8-byte
  // content size, no checksum, no dictionary.
  f.push_back(0xE0);
  std::uint64_t size = content.size();
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  constexpr std::size_t kMaxBlock = 128 * 1024;
  std::size_t at = 0;
  // A do loop, so that empty content still gets one block, of length zero and marked last.
  do {
    std::size_t n = std::min(kMaxBlock, content.size() - at);
    bool last = at + n == content.size();
    // The low bit marks the last block, the next two the type, the rest the length: a final block
    // of 5 bytes gives 5 << 3 | 1 = 41, stored as 29 00 00 in hex.
    std::uint32_t header = static_cast<std::uint32_t>(n) << 3 | (last ? 1u : 0u);  // block type 0: raw
    f.push_back(static_cast<std::uint8_t>(header));
    f.push_back(static_cast<std::uint8_t>(header >> 8));
    f.push_back(static_cast<std::uint8_t>(header >> 16));
    f.insert(f.end(), content.begin() + static_cast<std::ptrdiff_t>(at),
             content.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < content.size());
  return f;
}

const base::Bytes& TestSeed() {
  static const base::Bytes seed = *base::HexDecode("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  return seed;
}

const base::Bytes& TestPublicKey() {
  static const base::Bytes key = *base::HexDecode("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  return key;
}

base::Bytes SignedEnvelope(std::string_view payload, std::span<const std::uint8_t> seed) {
  // The signature covers the raw payload, not its Base64 text. If signing fails, the signature is
  // left empty and no error is reported.
  auto sig = base::Ed25519Sign(seed, base::AsBytes(payload));
  std::string text = "{\"payload\":\"" + base::Base64Encode(base::AsBytes(payload)) + "\",\"signature\":\"" +
                     base::Base64Encode(sig ? *sig : base::Bytes{}) + "\"}";
  return base::Bytes(text.begin(), text.end());
}

FixtureRelease BuildRelease(std::string version, std::string channel, std::int64_t sequence,
                            std::vector<std::pair<std::string, base::Bytes>> files, std::size_t chunkSize) {
  std::sort(files.begin(), files.end());
  FixtureRelease r;
  r.manifest.Schema = 1;
  r.manifest.Version = std::move(version);
  r.manifest.Channel = std::move(channel);
  r.manifest.Sequence = sequence;
  r.manifest.Executable = "Corvanthiel.exe";
  for (auto& [path, content] : files) {
    updater::File f;
    f.Path = path;
    f.Size = static_cast<std::int64_t>(content.size());
    f.SHA256 = updater::hash(content);
    // With chunkSize 4, 10 bytes become pieces of 4, 4 and 2; an empty file gets no chunks.
    // chunkSize must be above zero, or the offset never advances.
    for (std::size_t at = 0; at < content.size(); at += chunkSize) {
      auto piece = std::span(content).subspan(at, std::min(chunkSize, content.size() - at));
      std::string digest = updater::hash(piece);
      base::Bytes frame = StoredZstdFrame(piece);
      f.Chunks.push_back({digest, static_cast<std::int64_t>(piece.size()), static_cast<std::int64_t>(frame.size())});
      // Equal pieces share a digest and so a single entry. The frame is moved only here, after its
      // size has gone into the manifest.
      r.chunks[digest] = std::move(frame);
    }
    r.manifest.Files.push_back(std::move(f));
  }
  r.envelope = SignedEnvelope(base::json::Encode(r.manifest));
  return r;
}

void Serve(ReleaseServer& server, const FixtureRelease& release) {
  for (const auto& [digest, frame] : release.chunks) server.put("/chunks/" + digest, frame);
  server.put("/" + release.manifest.Channel + "/latest.json", release.envelope);
}

base::Bytes TestBytes(std::size_t n, unsigned seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
  std::mt19937 rng(seed);
  base::Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

updater::RetryPolicy QuickRetries() {
  updater::RetryPolicy p;
  p.firstDelay = std::chrono::milliseconds(1);
  p.maxDelay = std::chrono::milliseconds(4);
  p.retryAfterCap = std::chrono::milliseconds(10);
  return p;
}

}  // namespace testsupport
