#include "tools/publish/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

namespace publish {
namespace {

// Closes a descriptor on every way out.
struct fdCloser {
  int fd;
  ~fdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

base::Result<> writeAll(int fd, std::span<const std::uint8_t> data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::FromErrno(errno, "write " + path));
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

base::Result<> syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::FromErrno(errno, "open " + dir));
  fdCloser closer{fd};
  if (::fsync(fd) != 0) return base::Fail(base::FromErrno(errno, "sync " + dir));
  return {};
}

std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

base::Result<> walk(const std::string& dir, const std::string& prefix, std::vector<gameFile>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::Fail(base::FromErrno(errno, "open directory " + dir));
  struct dirCloser {
    DIR* d;
    ~dirCloser() { ::closedir(d); }
  } closer{d};
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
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
      if (auto s = walk(full, rel, out); !s) return s;
    } else if (S_ISREG(st.st_mode)) {
      out.push_back({rel, full});
    } else {
      return base::Fail(base::Error("game file " + base::Quote(rel) + " is " + kindOf(st.st_mode) +
                                    "; only regular files and directories can be published"));
    }
  }
  return {};
}

}  // namespace

base::Result<> makeDirs(const std::string& path) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::Error(path + " exists and is not a directory"));
  }
  if (std::string parent = parentOf(path); parent != path && parent != "." && parent != "/") {
    if (auto s = makeDirs(parent); !s) return s;
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::Fail(base::FromErrno(errno, "create directory " + path));
  }
  return {};
}

base::Result<> writeAtomic(const std::string& path, std::span<const std::uint8_t> data, mode_t mode) {
  const std::string dir = parentOf(path);
  std::random_device rd;
  std::string temp;
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    temp = dir + "/.write-" + std::to_string(rd());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && (errno != EEXIST || tries > 100)) return base::Fail(base::FromErrno(errno, "create " + temp));
  }
  bool renamed = false;
  struct cleanup {
    const std::string& temp;
    bool& renamed;
    ~cleanup() {
      if (!renamed) ::unlink(temp.c_str());
    }
  } removeTemp{temp, renamed};
  {
    fdCloser closer{fd};
    if (::fchmod(fd, mode) != 0) return base::Fail(base::FromErrno(errno, "chmod " + temp));
    if (auto s = writeAll(fd, data, temp); !s) return s;
    if (::fsync(fd) != 0) return base::Fail(base::FromErrno(errno, "sync " + temp));
    closer.fd = -1;
    if (::close(fd) != 0) return base::Fail(base::FromErrno(errno, "close " + temp));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return base::Fail(base::FromErrno(errno, "rename to " + path));
  renamed = true;
  return syncDir(dir);
}

base::Result<> writeExclusive(const std::string& path, std::span<const std::uint8_t> data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return base::Fail(base::FromErrno(errno, "create " + path));
  bool done = false;
  struct cleanup {
    const std::string& path;
    bool& done;
    ~cleanup() {
      if (!done) ::unlink(path.c_str());
    }
  } removePartial{path, done};
  fdCloser closer{fd};
  // The umask may only have cleared bits; set exactly the requested ones.
  if (::fchmod(fd, mode) != 0) return base::Fail(base::FromErrno(errno, "chmod " + path));
  if (auto s = writeAll(fd, data, path); !s) return s;
  if (::fsync(fd) != 0) return base::Fail(base::FromErrno(errno, "sync " + path));
  closer.fd = -1;
  if (::close(fd) != 0) return base::Fail(base::FromErrno(errno, "close " + path));
  done = true;
  return syncDir(parentOf(path));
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
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::FromErrno(errno, "open " + path));
  inputFile f(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(base::FromErrno(errno, "stat " + path));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Error(path + " is not a regular file"));
  return f;
}

inputFile::~inputFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<size_t> inputFile::readFull(std::span<std::uint8_t> buffer) {
  size_t total = 0;
  while (total < buffer.size()) {
    ssize_t n = ::read(fd_, buffer.data() + total, buffer.size() - total);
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
  if (auto s = walk(root, "", files); !s) return base::Fail(s.error());
  // std::string compares as unsigned bytes: plain byte order.
  std::sort(files.begin(), files.end(), [](const gameFile& a, const gameFile& b) { return a.path < b.path; });
  return files;
}

}  // namespace publish
