// The engine's messages that the launcher window reads. The window's failure
// descriptions (launcher/model/failure.cpp) pick their texts by looking for words in
// an error's text, so each message they recognise, and each word they look
// for, is defined here once: the code that makes the error and the code that
// reads it use the same constant, and the checks below fail the build when a
// message no longer contains the word it is recognised by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace updater {

// The words the window looks for, in the order of its rules. Matched with
// their case, except kCrcCheckFailed, kChecksum and base::kNotEnoughSpace,
// which are matched in lower case.
namespace recognised {
inline constexpr std::string_view kNoValidPublicKey = "no valid release public key";
inline constexpr std::string_view kNoApprovedServer = "no approved HTTPS release server";
inline constexpr std::string_view kUpdateActive = "another update is active";
inline constexpr std::string_view kIncompleteChunk = "incomplete chunk";
inline constexpr std::string_view kStaleRelease = "stale or conflicting signed release";
inline constexpr std::string_view kManifestHTTP = "manifest HTTP";
inline constexpr std::string_view kCrcCheckFailed = "crc check failed";
inline constexpr std::string_view kChecksum = "checksum";
inline constexpr std::string_view kSignature = "signature";
inline constexpr std::string_view kIntegrity = "integrity";
inline constexpr std::string_view kHashMismatch = "hash mismatch";
inline constexpr std::string_view kSizeMismatch = "size mismatch";
inline constexpr std::string_view kRangeMismatch = "range mismatch";
inline constexpr std::string_view kChannelMismatch = "channel mismatch";
inline constexpr std::string_view kUnsupportedRelease = "unsupported release";
inline constexpr std::string_view kInvalidFile = "invalid file";
inline constexpr std::string_view kInvalidChunk = "invalid chunk";
inline constexpr std::string_view kDamagedFile = "damaged file";
inline constexpr std::string_view kNoPreviousRelease = "no previous release";
inline constexpr std::string_view kRetiredKey = "retired key";
inline constexpr std::string_view kKeyRotation = "key rotation";
// The disk-full word is base::kNotEnoughSpace: base's system errors carry it.
}  // namespace recognised

// "manifest HTTP <status>": a manifest fetch answered with another status than
// 200. A 404 means nothing is published on the channel.
inline std::string ManifestHTTP(int status) {
  return std::string(recognised::kManifestHTTP) + " " + std::to_string(status);
}

// The release configuration of a launcher build (launcher/actions/release_config.cpp).
inline constexpr std::string_view kNoPublicKeyMessage =
    "launcher has no valid release public key; build it with the approved release configuration";
inline constexpr std::string_view kNoServerMessage = "launcher has no approved HTTPS release server";

// Check: the anti-rollback rule and the channel test.
inline constexpr std::string_view kStaleRelease = "stale or conflicting signed release; use explicit rollback";
inline constexpr std::string_view kChannelMismatchMessage = "release channel mismatch";

// Verify and Validate.
inline constexpr std::string_view kSignatureInvalidMessage = "release signature is invalid";
inline constexpr std::string_view kUnsupportedReleaseMessage = "unsupported release metadata";
inline constexpr std::string_view kInvalidChunkMessage = "invalid chunk";
inline constexpr std::string_view kFileChunkSizeMismatchMessage = "file/chunk size mismatch";
// "invalid file <quoted path>".
inline std::string invalidFileMessage(std::string_view quotedPath) {
  return std::string(recognised::kInvalidFile) + " " + std::string(quotedPath);
}

// Chunk transfer and decoding.
inline constexpr std::string_view kIncompleteChunkMessage = "incomplete chunk; rerun to resume";
inline constexpr std::string_view kCompressedSizeMismatchMessage = "compressed chunk size mismatch";
inline constexpr std::string_view kChunkIntegrityMessage = "chunk integrity failure";
// The integrity failure record's text holds this after the chunk's digest.
inline constexpr std::string_view kIntegrityCheckMessage = "integrity check failed";
// Put before the decompressor's own text when it reports a content checksum
// failure, whatever words the decompressor uses.
inline constexpr std::string_view kContentChecksumMessage = "content checksum failed";
// "chunk HTTP/range mismatch: <status>".
inline constexpr std::string_view kChunkRangeMismatchMessage = "chunk HTTP/range mismatch";
inline std::string chunkRangeMismatch(int status) {
  return std::string(kChunkRangeMismatchMessage) + ": " + std::to_string(status);
}

// Install and rollback: "<message>: <path>".
inline constexpr std::string_view kFileHashMismatchMessage = "file hash mismatch";
inline constexpr std::string_view kDamagedFileMessage = "damaged file";
inline constexpr std::string_view kNoPreviousReleaseMessage = "no previous release";

// The key chain (trust.h). A release that only a key the server has rotated
// away from signed.
inline constexpr std::string_view kRetiredKeyMessage =
    "release signed with a retired key; the publisher's current key did not sign it";
// A stored chain that contradicts the built-in key.
inline constexpr std::string_view kTrustMismatchMessage =
    "key rotation record trust.json does not match this launcher's built-in release key";
// trust.json that cannot be read as a chain: "<this>: <why>".
inline constexpr std::string_view kInvalidTrustMessage = "invalid key rotation record trust.json";
// More statements waiting than one operation walks.
inline constexpr std::string_view kTooManyRotationsMessage =
    "too many key rotation statements to walk at once (more than 64)";
// "key rotation statement keys/<n>.json: HTTP <status>": a statement fetch
// answered with another status than 200 or 404.
inline std::string rotationHTTP(std::int64_t n, int status) {
  return "key rotation statement keys/" + std::to_string(n) + ".json: HTTP " + std::to_string(status);
}
// A statement that fails its checks is reported as "keys/<n>.json: <its
// error>", the error of VerifyRotation (rotation.h), which says "key rotation".

// The update lock: "another update is active: <the system's locking error>".
inline constexpr std::string_view kUpdateActiveMessage = "another update is active";

namespace recognition {
constexpr bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }
}  // namespace recognition

static_assert(recognition::has(kNoPublicKeyMessage, recognised::kNoValidPublicKey));
static_assert(recognition::has(kNoServerMessage, recognised::kNoApprovedServer));
static_assert(recognition::has(kUpdateActiveMessage, recognised::kUpdateActive));
static_assert(recognition::has(kIncompleteChunkMessage, recognised::kIncompleteChunk));
static_assert(recognition::has(kStaleRelease, recognised::kStaleRelease));
static_assert(recognition::has(kContentChecksumMessage, recognised::kChecksum));
static_assert(recognition::has(kSignatureInvalidMessage, recognised::kSignature));
static_assert(recognition::has(kIntegrityCheckMessage, recognised::kIntegrity));
static_assert(recognition::has(kChunkIntegrityMessage, recognised::kIntegrity));
static_assert(recognition::has(kFileHashMismatchMessage, recognised::kHashMismatch));
static_assert(recognition::has(kCompressedSizeMismatchMessage, recognised::kSizeMismatch));
static_assert(recognition::has(kFileChunkSizeMismatchMessage, recognised::kSizeMismatch));
static_assert(recognition::has(kChunkRangeMismatchMessage, recognised::kRangeMismatch));
static_assert(recognition::has(kChannelMismatchMessage, recognised::kChannelMismatch));
static_assert(recognition::has(kUnsupportedReleaseMessage, recognised::kUnsupportedRelease));
static_assert(recognition::has(kInvalidChunkMessage, recognised::kInvalidChunk));
static_assert(recognition::has(kDamagedFileMessage, recognised::kDamagedFile));
static_assert(recognition::has(kNoPreviousReleaseMessage, recognised::kNoPreviousRelease));
static_assert(recognition::has(kRetiredKeyMessage, recognised::kRetiredKey));
static_assert(recognition::has(kTrustMismatchMessage, recognised::kKeyRotation));
static_assert(recognition::has(kInvalidTrustMessage, recognised::kKeyRotation));
static_assert(recognition::has(kTooManyRotationsMessage, recognised::kKeyRotation));

}  // namespace updater
