// The JSON field tables of the release manifest's records (the envelope, the
// manifest, its files and chunks): included where manifests are encoded or
// decoded, so that the record header itself stays free of the JSON library.
#pragma once

#include <tuple>

#include "base/json.h"
#include "updater/manifest.h"

namespace updater {

constexpr auto jsonFields(const Envelope*) {
  using base::json::Field;
  return std::tuple{Field{"payload", &Envelope::Payload}, Field{"signature", &Envelope::Signature}};
}

constexpr auto jsonFields(const Chunk*) {
  using base::json::Field;
  return std::tuple{Field{"sha256", &Chunk::SHA256}, Field{"size", &Chunk::Size},
                    Field{"compressed_size", &Chunk::CompressedSize}};
}

constexpr auto jsonFields(const File*) {
  using base::json::Field;
  return std::tuple{Field{"path", &File::Path}, Field{"size", &File::Size}, Field{"sha256", &File::SHA256},
                    Field{"chunks", &File::Chunks}};
}

constexpr auto jsonFields(const Manifest*) {
  using base::json::Field;
  return std::tuple{Field{"schema", &Manifest::Schema},         Field{"version", &Manifest::Version},
                    Field{"channel", &Manifest::Channel},       Field{"sequence", &Manifest::Sequence},
                    Field{"executable", &Manifest::Executable}, Field{"files", &Manifest::Files}};
}

}  // namespace updater
