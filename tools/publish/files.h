// File services of the publishing tool (POSIX) beyond the engine's
// (updater/platform.h: MakeDirs, atomicWriteContext): the lock of a
// release tree, exclusive writes, reads that refuse anything but a regular
// file, and the walk over a game directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "base/unique_posix.h"

namespace publish {

// The lock file of a release tree. It exists only while a publication runs
// (or after one that crashed) and is not part of any release.
inline constexpr std::string_view kTreeLockFile = ".publish.lock";

// The held lock of a release tree: an open-file-description lock on
// <tree>/.publish.lock. Destroying it removes the lock file (while the lock is
// still held) and, when lockTree created the tree directory and nothing else
// was put in it, the directory too; then it releases the lock.
class treeLock {
 public:
  treeLock(treeLock&&) noexcept = default;
  treeLock& operator=(treeLock&&) = delete;
  ~treeLock();

  const std::string& path() const { return path_; }

 private:
  friend base::Result<treeLock> lockTree(const std::string& tree);
  treeLock(base::UniqueFd fd, std::string path, std::string createdTree)
      : fd_(std::move(fd)), path_(std::move(path)), createdTree_(std::move(createdTree)) {}
  base::UniqueFd fd_;
  std::string path_;
  std::string createdTree_;  // the tree directory, when lockTree created it
};

// Takes the lock of the release tree `tree` without waiting, creating the
// tree directory (0755) when it is missing. When another holder has it (an
// open of the lock file by another process or by this one) fails at once
// with Kind::Busy and a message naming the tree.
base::Result<treeLock> lockTree(const std::string& tree);

// Creates `path` exclusively (an existing file or link fails with
// Kind::AlreadyExists), with exactly the permission bits `mode`, and writes
// and flushes `data`. A partly written file is removed.
base::Result<> writeExclusive(const std::string& path, std::span<const std::uint8_t> data, mode_t mode);

// Files written into place together, durable all at once: for the chunks of
// a publication, which nothing names until the manifest is written after them.
// add() writes each to a temporary ".write-<number>" file beside its target
// without flushing it; commit() flushes the file system that holds them once
// (syncfs), moves each into place and flushes the directories' entries, so a
// crash before the commit leaves only temporaries and never a target name
// whose bytes did not reach the disk. Temporaries not moved into place are
// removed on destruction. add() may be called from several threads at once.
class stagedWrites {
 public:
  stagedWrites() = default;
  stagedWrites(const stagedWrites&) = delete;
  stagedWrites& operator=(const stagedWrites&) = delete;
  ~stagedWrites();

  // Writes `data`, with exactly the permission bits `mode`, to a new
  // temporary file in the directory of `target`. A partly written temporary
  // is removed.
  base::Result<> add(const std::string& target, std::span<const std::uint8_t> data, mode_t mode);

  // Flushes everything added, then moves it into place. After a failure the
  // files not yet moved stay temporaries (removed on destruction).
  base::Result<> commit();

 private:
  struct staged {
    std::string temporary, target;
  };
  std::mutex mu_;
  std::vector<staged> staged_;  // not yet moved into place
};

// Removes the entries of `dir` (not its subdirectories') whose names start
// with ".write-": temporaries that a publication which crashed left behind.
// Call only with the tree's lock held.
base::Result<> removeTemporaries(const std::string& dir);

// True when something (of any type) exists at `path`, without following links.
base::Result<bool> exists(const std::string& path);

// A file opened for reading, closed on destruction.
class inputFile {
 public:
  static base::Result<inputFile> open(const std::string& path);
  inputFile(inputFile&&) noexcept = default;
  inputFile& operator=(inputFile&&) = delete;

  // Fills `buffer` as far as the file allows; returns the count (less than
  // the buffer only at the end of the file).
  base::Result<size_t> readFull(std::span<std::uint8_t> buffer);

 private:
  inputFile(base::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  base::UniqueFd fd_;
  std::string path_;
};

// One regular file of a game directory.
struct gameFile {
  std::string path;       // relative, "/"-separated
  std::string fullPath;   // as opened
  std::int64_t size = 0;  // at the time of the walk (for progress only)
};

// Every regular file below `root`, sorted by relative path in byte order.
// Symbolic links, devices, sockets and pipes are refused with an error that
// names them; directories are descended into.
base::Result<std::vector<gameFile>> listGameFiles(const std::string& root);

}  // namespace publish
