// Integrity failure diagnostics: the record of a chunk whose bytes failed
// verification. It rides on the error returned to the caller (technical text,
// a short summary for users) and is written to
// diagnostics/last-integrity-failure.json, which keeps the latest failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace updater {

struct chunkIntegrityFailure : base::ErrorDetail {
  std::string TimeUTC;            // RFC 3339, UTC, when the record was made
  std::string ChunkSHA256;        // digest of the chunk's uncompressed content
  std::string Source;             // "cache", "download", "resumed download", "saved completed download"
  std::int64_t ResumeOffset = 0;  // resume offset of the attempt; 0 for "cache" and "download"
  int Attempt = 0;                // 0 for "cache", else 1 or 2
  int AttemptsAllowed = 2;
  std::int64_t ReceivedBytes = 0;  // compressed bytes examined (a cache file's length when too long to read)
  std::int64_t ExpectedBytes = 0;  // the chunk's CompressedSize from the manifest
  std::string CompressedSHA256;    // SHA-256 of the bytes examined; empty when they were not read
  std::string VerificationError;   // text of the verification error
  // The release server that sent the bytes (written as "server" after the
  // ten keys when known); empty for the cache.
  std::string Server;
  std::optional<base::Error> cause;  // the verification error itself; not written

  // "chunk <digest> integrity check failed (source=..., resume_offset=...,
  // attempt=n/m, compressed_sha256=...): <verification error>"
  std::string Error() const;
  // The short text the window shows: "Chunk <12 digits> (<source>): <error> after <n> attempts."
  std::string UserSummary() const;
  // The verification error.
  std::optional<base::Error> Unwrap() const { return cause; }
};

// The record of one failed verification, with the time taken from the clock.
chunkIntegrityFailure makeIntegrityFailure(std::string_view chunkSHA256, std::int64_t compressedSize,
                                           std::span<const std::uint8_t> examined, std::string_view source,
                                           std::int64_t resumeOffset, int attempt, const base::Error& verification);

// The error that carries a record: its text is record.Error(), its cause the
// verification error, and base::As<chunkIntegrityFailure>() finds the record.
base::Error integrityError(chunkIntegrityFailure record);

// makeIntegrityFailure and integrityError in one step.
base::Error integrityFailure(std::string_view chunkSHA256, std::int64_t compressedSize,
                             std::span<const std::uint8_t> examined, std::string_view source, std::int64_t resumeOffset,
                             int attempt, const base::Error& verification);

// RFC 3339 in UTC with one to nine fraction digits, trailing zeros dropped and
// no fraction at all when it is zero: 2026-03-05T14:07:09.25Z.
std::string formatTimeUTC(std::chrono::system_clock::time_point t);

// The content of the diagnostics file: the ten keys in order, two-space
// indentation, HTML-safe escaping, no final line break.
std::string encodeIntegrityFailure(const chunkIntegrityFailure& record);

}  // namespace updater
