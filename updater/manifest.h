// Signed release manifests: the envelope, the manifest inside it, and the
// rules every manifest must meet before the engine uses it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"

namespace updater {

struct Envelope {
  base::Bytes Payload;    // the manifest's JSON text
  base::Bytes Signature;  // Ed25519 signature of exactly Payload
};

struct Chunk {
  std::string SHA256;  // digest of the uncompressed content; its name on the server and in the cache
  std::int64_t Size = 0;
  std::int64_t CompressedSize = 0;
};

struct File {
  std::string Path;
  std::int64_t Size = 0;
  std::string SHA256;
  std::vector<Chunk> Chunks;
};

struct Manifest {
  std::int64_t Schema = 0;
  std::string Version;
  std::string Channel;
  std::int64_t Sequence = 0;
  std::string Executable;
  std::vector<File> Files;

  base::Result<> Validate() const;
};

// The launcher's own releases: the same envelope and manifest on a channel of
// their own, <base>/launcher/latest.json, whose one file is the launcher.
inline constexpr std::string_view kLauncherChannel = "launcher";
inline constexpr std::string_view kLauncherExecutable = "CorvanthielLauncher.exe";

// Limits of the format.
inline constexpr std::size_t kMaxEnvelopeBytes = 33'554'432;  // 32 MiB
// Verify's refusal of an envelope it cannot accept (too long, or a key of the
// wrong size).
inline constexpr std::string_view kInvalidEnvelopeMessage = "invalid manifest or public key";
inline constexpr std::size_t kMaxFiles = 10'000;
inline constexpr std::int64_t kMaxFileSize = std::int64_t{1} << 40;
inline constexpr std::int64_t kMaxChunkSize = 4'194'304;            // 4 MiB
inline constexpr std::int64_t kMaxCompressedChunkSize = 4'259'840;  // 4 MiB + 64 KiB

// The only way bytes become a Manifest: size check, signature check over the
// exact payload bytes, strict decoding, validation.
base::Result<Manifest> Verify(std::span<const std::uint8_t> envelope, std::span<const std::uint8_t> publicKey);

// True for a relative "/"-separated path that stays inside a version
// directory on Windows and avoids names Windows treats specially.
bool safePath(std::string_view p);

// SHA-256 of the bytes as 64 lowercase hexadecimal digits.
std::string hash(std::span<const std::uint8_t> data);
inline std::string hash(std::string_view data) { return hash(base::AsBytes(data)); }

// The two fixed name patterns, compiled once.
// Versions, version directories and manifest file names.
bool IsDirectoryName(std::string_view s);
// SHA-256 digest texts and cache file names.
bool IsChunkName(std::string_view s);

}  // namespace updater
