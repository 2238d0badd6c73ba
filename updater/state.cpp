/*
 * Reads and writes current.json through one field table that serves both directions. Status
 * decodes the file, checks the directory names and then replaces the stored executable path with
 * one built from the installation root. Failures to read or decode are passed on, so a caller can
 * tell a missing file from a damaged one. encodeState checks nothing and writes the state as
 * given.
 */
#include "updater/state.h"

#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "updater/manifest.h"

namespace updater {

// The fields of current.json.
constexpr auto jsonFields(const State*) {
  using base::json::Field;
  using base::json::Omit;
  // Keys are written in this order. Pruned has no entry, which keeps it out of the file in both
  // directions.
  return std::tuple{Field{"version", &State::Version},
                    Field{"previous", &State::Previous, Omit::Empty},
                    Field{"channel", &State::Channel},
                    Field{"executable", &State::Executable},
                    Field{"directory", &State::Directory},
                    Field{"previous_directory", &State::PreviousDirectory, Omit::Empty},
                    Field{"sequence", &State::Sequence},
                    Field{"high_water", &State::HighWater},
                    Field{"high_water_hash", &State::HighWaterHash}};
}

std::string joinPath(std::string_view a, std::string_view b) {
#ifdef _WIN32
  constexpr char kSep = '\\';
  auto isSep = [](char c) { return c == '\\' || c == '/'; };
#else
  constexpr char kSep = '/';
  auto isSep = [](char c) { return c == '/'; };
#endif
  if (a.empty()) return std::string(b);
  std::string out(a);
  // A root that already ends in a separator gets no second one; out.back() is valid because an
  // empty a returned earlier.
  if (!isSep(out.back())) out += kSep;
  out += b;
  return out;
}

base::Result<State> Status(const Config& c) {
  std::string path = joinPath(c.InstallDir, layout::kStateFile);
  auto bytes = TRY(base::ReadFile(path));
  auto state = TRY(base::json::Decode<State>(base::AsText(bytes)));
  // Checked before the name becomes part of a path, since one like "../x" would lead out of the
  // versions directory.
  if (!IsDirectoryName(state.Directory) ||
      (!state.PreviousDirectory.empty() && !IsDirectoryName(state.PreviousDirectory))) {
    return base::Fail("invalid installed state");
  }
  // The stored path is never trusted: an installation root that was moved
  // still yields the executable inside its own versions directory.
  std::string exe =
      joinPath(joinPath(joinPath(c.InstallDir, layout::kVersionsDir), state.Directory), layout::kGameExecutable);
  // With an error code nothing is thrown when the path cannot be made absolute; the joined path is
  // then kept.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(std::filesystem::u8path(exe), ec);
  if (!ec) {
    auto u8 = absolute.lexically_normal().u8string();
    exe.assign(u8.begin(), u8.end());
  }
  state.Executable = std::move(exe);
  return state;
}

std::string encodeState(const State& s) { return base::json::Encode(s); }

}  // namespace updater
