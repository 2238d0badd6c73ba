// The JSON field table of the integrity failure record, as written to
// diagnostics/last-integrity-failure.json: included where the record is
// encoded or decoded, so that integrity.h stays free of the JSON library.
#pragma once

#include <tuple>

#include "base/json.h"
#include "updater/integrity.h"

namespace updater {

constexpr auto jsonFields(const chunkIntegrityFailure*) {
  using base::json::Field;
  using R = chunkIntegrityFailure;
  return std::tuple{Field{"time_utc", &R::TimeUTC},
                    Field{"chunk_sha256", &R::ChunkSHA256},
                    Field{"source", &R::Source},
                    Field{"resume_offset", &R::ResumeOffset},
                    Field{"attempt", &R::Attempt},
                    Field{"attempts_allowed", &R::AttemptsAllowed},
                    Field{"received_bytes", &R::ReceivedBytes},
                    Field{"expected_compressed_bytes", &R::ExpectedBytes},
                    Field{"compressed_sha256", &R::CompressedSHA256},
                    Field{"verification_error", &R::VerificationError},
                    Field{"server", &R::Server, base::json::Omit::Empty}};
}

}  // namespace updater
