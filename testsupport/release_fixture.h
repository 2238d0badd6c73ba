// Builds small signed releases in memory for engine tests, on both builds:
// chunks are stored as Zstandard frames made of raw blocks, so no compressor
// is needed, and the envelope is signed with a fixed test key.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "updater/config.h"
#include "updater/manifest.h"

namespace testsupport {

class ReleaseServer;

// A valid Zstandard frame holding `content` uncompressed (raw blocks), with
// the content size in its header.
base::Bytes StoredZstdFrame(std::span<const std::uint8_t> content);

// The RFC 8032 test key 2: seed and public key.
const base::Bytes& TestSeed();
const base::Bytes& TestPublicKey();

// {"payload": Base64, "signature": Base64} over exactly `payload`.
base::Bytes SignedEnvelope(std::string_view payload, std::span<const std::uint8_t> seed = TestSeed());

struct FixtureRelease {
  updater::Manifest manifest;
  base::Bytes envelope;
  std::map<std::string, base::Bytes> chunks;  // digest -> stored frame
};

// A release of `files` (path -> content; Corvanthiel.exe should be among
// them), each cut into chunks of at most `chunkSize` bytes.
FixtureRelease BuildRelease(std::string version, std::string channel, std::int64_t sequence,
                            std::vector<std::pair<std::string, base::Bytes>> files, std::size_t chunkSize = 4 << 20);

// Serves the release's chunks at /chunks/<digest> and its envelope at
// /<channel>/latest.json.
void Serve(ReleaseServer& server, const FixtureRelease& release);

// Retries with back-offs of a few milliseconds, so that tests of failures
// that are tried again stay fast.
updater::RetryPolicy QuickRetries();

// Deterministic bytes for test files.
base::Bytes TestBytes(std::size_t n, unsigned seed);

}  // namespace testsupport
