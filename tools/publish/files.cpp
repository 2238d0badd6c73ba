#include "tools/publish/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "base/unique.h"
#include "updater/platform.h"
#include "updater/state.h"

namespace publish {
namespace {

std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

base::Result<> walk(const std::string& dir, const std::string& prefix, std::vector<gameFile>& out) {
  base::UniqueDir d(::opendir(dir.c_str()));
  if (!d) return base::Fail(base::FromErrno(errno, "open directory " + dir));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return base::Fail(base::FromErrno(errno, "read directory " + dir));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  for (const auto& name : names) {
    std::string full = dir + "/" + name;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, "stat " + full));
    if (S_ISDIR(st.st_mode)) {
      TRY(walk(full, rel, out));
    } else if (S_ISREG(st.st_mode)) {
      out.push_back({rel, full, static_cast<std::int64_t>(st.st_size)});
    } else {
      return base::Fail(base::Error("game file " + base::Quote(rel) + " is " + kindOf(st.st_mode) +
                                    "; only regular files and directories can be published"));
    }
  }
  return {};
}

}  // namespace

base::Result<treeLock> lockTree(const std::string& tree) {
  std::string path = tree;
  if (!path.empty() && path.back() != '/') path += '/';
  path += kTreeLockFile;
  // The holder removes the lock file, and the tree directory when it created
  // it and left it empty, before it lets go of the lock. So the file opened
  // here may be gone by the time it is locked (and the lock on it means
  // nothing), or the directory may vanish before the open: then it starts
  // again with the file now at the path. Each round needs another holder to
  // finish in between, so a few rounds always do.
  for (int round = 0; round < 100; ++round) {
    const bool created = !TRY(exists(tree));
    if (created) TRY(updater::MakeDirs(tree, 0755));
    base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      if (errno == ENOENT) continue;
      return base::Fail(base::FromErrno(errno, "open " + path));
    }
    // An open-file-description lock belongs to this open of the file: a
    // second lockTree in the same process is refused like another process.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file
    if (::fcntl(fd.get(), F_OFD_SETLK, &fl) != 0) {
      if (errno == EAGAIN || errno == EACCES) {
        return base::Fail("the release tree " + tree + " is in use: another publish holds its lock (" + path +
                              "); try again once it has finished",
                          base::Kind::Busy);
      }
      return base::Fail(base::FromErrno(errno, "lock " + path));
    }
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) != 0) return base::Fail(base::FromErrno(errno, "stat " + path));
    if (::lstat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) continue;
      return base::Fail(base::FromErrno(errno, "stat " + path));
    }
    if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
    return treeLock(std::move(fd), std::move(path), created ? tree : std::string());
  }
  return base::Fail(base::Error("the lock file " + path + " was replaced again and again while being locked"));
}

treeLock::~treeLock() {
  if (!fd_) return;
  // Still held here: nobody else can hold the file that is removed. The
  // descriptor closes after this body and that releases the lock.
  (void)::unlink(path_.c_str());
  if (!createdTree_.empty()) (void)::rmdir(createdTree_.c_str());  // only when empty
}

namespace {

// Gives the new file `out` (at `path`) exactly the permission bits `mode`,
// writes `data`, flushes it when `flush`, and closes it. A partly written
// file is removed.
base::Result<> fill(updater::FileWriter& out, const std::string& path, std::span<const std::uint8_t> data, mode_t mode,
                    bool flush) {
  // The file is closed before it is removed.
  base::ScopeGuard removePartial([&] {
    base::IgnoreError(out.close(), "the partial file is removed next");
    base::IgnoreError(updater::removeFile(path), "the write has failed already; that error is the one reported");
  });
  // The umask may only have cleared bits; set exactly the requested ones.
  TRY(out.setPermissions(mode));
  TRY(out.write(data));
  if (flush) TRY(out.sync());
  TRY(out.close());
  removePartial.Cancel();
  return {};
}

}  // namespace

base::Result<> writeExclusive(const std::string& path, std::span<const std::uint8_t> data, mode_t mode) {
  auto out = TRY(updater::FileWriter::open(path, updater::FileWriter::Mode::Exclusive, mode));
  TRY(fill(out, path, data, mode, true));
  updater::SyncDir(updater::ParentOf(path));
  return {};
}

stagedWrites::~stagedWrites() {
  for (const auto& s : staged_) {
    base::IgnoreError(updater::removeFile(s.temporary), "an unpublished temporary; nothing names it");
  }
}

base::Result<> stagedWrites::add(const std::string& target, std::span<const std::uint8_t> data, mode_t mode) {
  auto out = TRY(updater::createTemporary(updater::ParentOf(target), mode));
  std::string temporary = out.path();
  TRY(fill(out, temporary, data, mode, false));
  // Until it is listed, nothing else would remove it.
  base::ScopeGuard unlisted(
      [&] { base::IgnoreError(updater::removeFile(temporary), "an unpublished temporary; nothing names it"); });
  std::lock_guard lock(mu_);
  staged_.push_back({std::move(temporary), target});
  unlisted.Cancel();
  return {};
}

base::Result<> stagedWrites::commit() {
  std::lock_guard lock(mu_);
  std::set<std::string> dirs;
  for (const auto& s : staged_) dirs.insert(updater::ParentOf(s.target));
  for (const auto& dir : dirs) {
    base::UniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) return base::Fail(base::FromErrno(errno, "open " + dir));
    // Since Linux 5.8 this also reports a write-back that failed.
    if (::syncfs(d.get()) != 0) return base::Fail(base::FromErrno(errno, "flush the file system of " + dir));
  }
  while (!staged_.empty()) {
    const auto& s = staged_.back();
    if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) {
      return base::Fail(base::FromErrno(errno, "rename " + s.temporary + " to " + s.target));
    }
    staged_.pop_back();
  }
  for (const auto& dir : dirs) updater::SyncDir(dir);
  return {};
}

base::Result<> removeTemporaries(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return base::Fail(base::FromErrno(errno, "open " + dir));
  std::vector<std::string> temporaries;
  errno = 0;
  while (const dirent* e = ::readdir(d.get())) {
    if (std::string_view(e->d_name).starts_with(updater::layout::kWritePrefix)) temporaries.emplace_back(e->d_name);
  }
  if (errno != 0) return base::Fail(base::FromErrno(errno, "read " + dir));
  for (const auto& name : temporaries) TRY(updater::removeFile(dir + "/" + name));
  return {};
}

base::Result<bool> exists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return base::Fail(base::FromErrno(errno, "stat " + path));
}

base::Result<inputFile> inputFile::open(const std::string& path) {
  // O_NONBLOCK keeps a pipe swapped in after the walk from blocking the open;
  // it has no effect on reads of a regular file.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return base::Fail(base::FromErrno(errno, "open " + path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::Fail(base::FromErrno(errno, "stat " + path));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Error(path + " is not a regular file"));
  return inputFile(std::move(fd), path);
}

base::Result<size_t> inputFile::readFull(std::span<std::uint8_t> buffer) {
  size_t total = 0;
  while (total < buffer.size()) {
    ssize_t n = ::read(fd_.get(), buffer.data() + total, buffer.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::FromErrno(errno, "read " + path_));
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

base::Result<std::vector<gameFile>> listGameFiles(const std::string& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return base::Fail(base::FromErrno(errno, "game directory " + root));
  if (!S_ISDIR(st.st_mode)) return base::Fail(base::Error("game directory " + root + " is not a directory"));
  std::vector<gameFile> files;
  TRY(walk(root, "", files));
  // std::string compares as unsigned bytes: plain byte order.
  std::sort(files.begin(), files.end(), [](const gameFile& a, const gameFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace publish
