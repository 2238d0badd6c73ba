// File services on Linux: an open-file-description lock on update.lock,
// rename plus fsync of the directory, and a /proc scan for running versions.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "release/updater/platform.h"
#include "release/updater/state.h"

namespace updater {
namespace {

base::Error sysError(std::string_view op, std::string_view path, int err = errno) {
  std::string what(op);
  what += ' ';
  what += path;
  return base::FromErrno(err, what);
}

// A file descriptor closed on every way out.
class fd {
 public:
  explicit fd(int f = -1) : f_(f) {}
  fd(const fd&) = delete;
  fd& operator=(const fd&) = delete;
  ~fd() {
    if (f_ >= 0) ::close(f_);
  }
  int get() const { return f_; }
  int release() { return std::exchange(f_, -1); }

 private:
  int f_;
};

std::string parentOf(std::string_view path) {
  std::filesystem::path parent = fsPath(path).parent_path();
  return parent.empty() ? std::string(".") : pathText(parent);
}

// Makes a rename or a new directory entry durable. Some file systems refuse
// fsync on directories; the entry has been changed either way, so a refusal
// is not reported as a failure of the change itself.
void syncDir(std::string_view dir) {
  fd d(::open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
}

base::Result<> writeAll(int f, std::span<const std::uint8_t> data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(f, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(sysError("write", path));
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

class fileReaderImpl : public base::Reader {
 public:
  fileReaderImpl(int f, std::string path) : f_(f), path_(std::move(path)) {}
  base::ReadResult Read(std::span<std::uint8_t> buffer) override {
    base::ReadResult r;
    if (buffer.empty()) return r;
    for (;;) {
      ssize_t n = ::read(f_.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.error = sysError("read", path_);
      } else if (n == 0) {
        r.end = true;
      } else {
        r.count = static_cast<size_t>(n);
      }
      return r;
    }
  }

 private:
  fd f_;
  std::string path_;
};

}  // namespace

// ---- update lock ------------------------------------------------------------

void lockHandle::closeNative(std::intptr_t h) { ::close(static_cast<int>(h)); }

base::Result<lockHandle> lock(std::string_view root) {
  if (auto st = makeDirs(root, 0755); !st) return base::Fail(st.error());
  std::string path = joinPath(root, layout::kLockFile);
  fd f(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (f.get() < 0) return base::Fail(sysError("open", path));
  // An open-file-description lock belongs to this open of the file, so a
  // second operation of the same process, with its own open, is refused as
  // well; a process lock (F_SETLK) would be granted to it again.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(f.get(), F_OFD_SETLK, &fl) != 0) {
    return base::Fail(base::Wrap("another update is active", sysError("lock", path)));
  }
  return lockHandle(f.release());
}

// ---- replace and atomic write ----------------------------------------------

base::Result<> replace(std::string_view source, std::string_view target) {
  std::string src(source), dst(target);
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    int err = errno;
    return base::Fail(base::FromErrno(err, "rename " + src + " " + dst));
  }
  syncDir(parentOf(target));
  return {};
}

base::Result<> atomicWriteContext(const base::Context& ctx, std::string_view target, std::span<const std::uint8_t> data,
                                unsigned perm) {
  if (auto err = ctx.Err()) return base::Fail(*err);
  const std::string dir = parentOf(target);
  if (auto st = makeDirs(dir, 0755); !st) return st;

  std::string temp;
  int created = -1;
  for (int tries = 0; created < 0; ++tries) {
    temp = joinPath(dir, std::string(layout::kWritePrefix) + std::to_string(randomUint32()));
    created = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (created < 0 && (errno != EEXIST || tries >= 10000)) return base::Fail(sysError("open", temp));
  }
  fd f(created);
  struct removeTemp {
    const std::string& path;
    ~removeTemp() { ::unlink(path.c_str()); }
  } cleanup{temp};

  base::Result<> st;
  if (::fchmod(f.get(), static_cast<mode_t>(perm)) != 0) st = base::Fail(sysError("chmod", temp));
  if (st) st = writeAll(f.get(), data, temp);
  if (st && ::fsync(f.get()) != 0) st = base::Fail(sysError("sync", temp));
  if (::close(f.release()) != 0 && st) st = base::Fail(sysError("close", temp));
  if (!st) return st;

  if (auto err = ctx.Err()) return base::Fail(*err);
  return replace(temp, target);
}

// ---- running versions ---------------------------------------------------------

std::set<std::string> runningVersions(std::string_view versionsDir) {
  std::set<std::string> running;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return running;
  std::string link;
  std::string exe(4096, '\0');
  while (dirent* e = ::readdir(proc)) {
    std::string_view name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    link = "/proc/";
    link += name;
    link += "/exe";
    ssize_t n = ::readlink(link.c_str(), exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) continue;
    versionOf(versionsDir, std::string_view(exe.data(), static_cast<size_t>(n)), running);
  }
  ::closedir(proc);
  return running;
}

// ---- file helpers --------------------------------------------------------------

base::Result<std::int64_t> fileSize(std::string_view path) {
  std::string p(path);
  struct stat sb {};
  if (::stat(p.c_str(), &sb) != 0) return base::Fail(sysError("stat", p));
  return static_cast<std::int64_t>(sb.st_size);
}

base::Result<> removeFile(std::string_view path) {
  std::string p(path);
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return base::Fail(sysError("remove", p));
  return {};
}

base::Result<> makeDirs(std::string_view path, unsigned perm) {
  std::string p(path);
  struct stat sb {};
  if (::stat(p.c_str(), &sb) == 0) {
    if (S_ISDIR(sb.st_mode)) return {};
    return base::Fail(sysError("mkdir", p, ENOTDIR));
  }
  std::filesystem::path fp = fsPath(path);
  if (!fp.has_filename() && fp.has_relative_path()) fp = fp.parent_path();  // trailing "/"
  std::filesystem::path parent = fp.parent_path();
  if (!parent.empty() && parent != fp) {
    if (auto st = makeDirs(pathText(parent), perm); !st) return st;
  }
  if (::mkdir(p.c_str(), static_cast<mode_t>(perm)) != 0) {
    int err = errno;
    // Someone else may have created it meanwhile.
    if (err == EEXIST && ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) return {};
    return base::Fail(sysError("mkdir", p, err));
  }
  return {};
}

base::Result<> makeDir(std::string_view path, unsigned perm) {
  std::string p(path);
  if (::mkdir(p.c_str(), static_cast<mode_t>(perm)) != 0) return base::Fail(sysError("mkdir", p));
  return {};
}

base::Result<std::unique_ptr<base::Reader>> openFile(std::string_view path) {
  std::string p(path);
  int f = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (f < 0) return base::Fail(sysError("open", p));
  return std::unique_ptr<base::Reader>(std::make_unique<fileReaderImpl>(f, std::move(p)));
}

base::Result<fileWriter> fileWriter::open(std::string_view path, Mode mode, unsigned perm) {
  std::string p(path);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  switch (mode) {
    case Mode::Truncate:
      flags |= O_TRUNC;
      break;
    case Mode::Append:
      flags |= O_APPEND;
      break;
    case Mode::Exclusive:
      flags |= O_EXCL;
      break;
  }
  int f = ::open(p.c_str(), flags, static_cast<mode_t>(perm));
  if (f < 0) return base::Fail(sysError("open", p));
  return fileWriter(f, std::move(p));
}

base::Result<> fileWriter::write(std::span<const std::uint8_t> data) {
  if (handle_ == kNone) return base::Fail(sysError("write", path_, EBADF));
  return writeAll(static_cast<int>(handle_), data, path_);
}

base::Result<> fileWriter::sync() {
  if (handle_ == kNone) return base::Fail(sysError("sync", path_, EBADF));
  if (::fsync(static_cast<int>(handle_)) != 0) return base::Fail(sysError("sync", path_));
  return {};
}

base::Result<> fileWriter::close() {
  if (handle_ == kNone) return {};
  if (::close(static_cast<int>(std::exchange(handle_, kNone))) != 0) return base::Fail(sysError("close", path_));
  return {};
}

}  // namespace updater
