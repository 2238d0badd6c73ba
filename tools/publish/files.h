// File services of the publishing tool (POSIX): directory creation, atomic
// and exclusive writes, streamed reads and the walk over a game directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"

namespace publish {

// Creates `path` and its missing parents with permission bits 0755.
base::Result<> makeDirs(const std::string& path);

// Writes `data` to a ".write-<number>" file beside `path`, flushes it, renames
// it over `path` and flushes the directory. The temporary file is removed on
// every failure.
base::Result<> writeAtomic(const std::string& path, std::span<const std::uint8_t> data, mode_t mode = 0644);

// Creates `path` exclusively (an existing file or link fails with
// Kind::AlreadyExists), with exactly the permission bits `mode`, and writes
// and flushes `data`. A partly written file is removed.
base::Result<> writeExclusive(const std::string& path, std::span<const std::uint8_t> data, mode_t mode);

// True when something (of any type) exists at `path`, without following links.
base::Result<bool> exists(const std::string& path);

// A file opened for reading, closed on destruction.
class inputFile {
 public:
  static base::Result<inputFile> open(const std::string& path);
  inputFile(inputFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  inputFile& operator=(inputFile&&) = delete;
  ~inputFile();

  // Fills `buffer` as far as the file allows; returns the count (less than
  // the buffer only at the end of the file).
  base::Result<size_t> readFull(std::span<std::uint8_t> buffer);

 private:
  inputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// One regular file of a game directory.
struct gameFile {
  std::string path;      // relative, "/"-separated
  std::string fullPath;  // as opened
};

// Every regular file below `root`, sorted by relative path in byte order.
// Symbolic links, devices, sockets and pipes are refused with an error that
// names them; directories are descended into.
base::Result<std::vector<gameFile>> listGameFiles(const std::string& root);

}  // namespace publish
