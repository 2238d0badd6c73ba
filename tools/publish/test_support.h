// Helpers shared by the publishing tool's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "testsupport/temp_dir.h"

namespace publish::testutil {

// Parent directories are created first and an existing file is truncated, so a test can write
// straight to a nested path. The assertion needs the void return type, and a failure leaves only
// this function: the calling test goes on.
inline void WriteFile(const std::string& path, std::span<const std::uint8_t> data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(f.good()) << path;
}
inline void WriteFile(const std::string& path, std::string_view text) { WriteFile(path, base::AsBytes(text)); }

// A path that cannot be opened reads as empty bytes, the same result as an empty file.
inline base::Bytes ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every file below `root` by relative path, with its bytes.
inline std::map<std::string, base::Bytes> TreeContents(const std::string& root) {
  std::map<std::string, base::Bytes> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Directories get no entry, so an empty one does not show when two trees are compared.
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), root).string()] = ReadBytes(e.path().string());
  }
  return files;
}

inline base::Ed25519KeyPair NewKey() {
  auto k = base::Ed25519Generate();
  EXPECT_TRUE(k.has_value());
  return *k;
}

// Deterministic content that compresses moderately (like game data).
inline base::Bytes SomeBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  base::Bytes b(n);
  // About one byte in five is arbitrary and the rest are letters from 'A' to 'H', since rng() % 8
  // adds 0 to 7.
  for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 5 == 0 ? rng() : 'A' + rng() % 8);
  return b;
}

// Incompressible deterministic content.
inline base::Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  base::Bytes b(n);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = rng();
    // The last copy takes only what is left: n = 20 copies 8, 8 and then 4 bytes.
    std::memcpy(b.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return b;
}

}  // namespace publish::testutil
