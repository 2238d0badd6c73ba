// Synthetic game files for the benchmarks that download releases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace bench {

// Game-like data: runs of structured records with noise, compressing about 2:1.
inline void writeGameFile(const std::filesystem::path& p, std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<char> buf(1 << 20);
  std::ofstream out(p, std::ios::binary);
  for (std::size_t left = size; left > 0;) {
    for (std::size_t i = 0; i < buf.size(); i += 8) {
      std::uint64_t v = rng();
      std::uint64_t word = (v & 3) == 0 ? v : (i / 8 % 251) * 0x0101010101010101ULL ^ (v & 0xFF);
      std::memcpy(&buf[i], &word, 8);
    }
    std::size_t n = std::min(left, buf.size());
    out.write(buf.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// Blocks of 1 MiB, two in five random bytes and the rest structured records:
// a release with incompressible and compressible parts side by side.
inline void writeMixedFile(const std::filesystem::path& p, std::size_t size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<char> buf(1 << 20);
  std::ofstream out(p, std::ios::binary);
  for (std::size_t left = size, block = 0; left > 0; ++block) {
    bool random = (block + seed) % 5 < 2;
    for (std::size_t i = 0; i < buf.size(); i += 8) {
      std::uint64_t v = rng();
      std::uint64_t word = random ? v : (i / 8 % 509) * 0x0001000100010001ULL ^ (v & 0x0F);
      std::memcpy(&buf[i], &word, 8);
    }
    std::size_t n = std::min(left, buf.size());
    out.write(buf.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace bench
