// File services on Linux: an open-file-description lock on update.lock,
// rename plus fsync of the directory, a /proc scan for running versions, and
// the primitives under the portable atomic write and MakeDirs (platform.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/unique_posix.h"
#include "updater/messages.h"
#include "updater/platform.h"
#include "updater/state.h"

namespace updater {
namespace {

base::Error sysError(std::string_view op, std::string_view path, int err = errno) {
  std::string what(op);
  what += ' ';
  what += path;
  return base::FromErrno(err, what);
}

// rename or link: fails with "<op> <source> <target>: <system error>".
base::Result<> twoPaths(std::string_view op, int (*call)(const char*, const char*), std::string_view source,
                        std::string_view target) {
  std::string src(source), dst(target);
  if (call(src.c_str(), dst.c_str()) != 0) {
    const int err = errno;
    return base::Fail(sysError(op, src + " " + dst, err));
  }
  return {};
}

// The most bytes one write call passes to the kernel. On the machine this
// was measured on (Linux 6.18 in a virtual machine, ext4), a 1 GiB file written
// in 4 MiB calls took 0.8 to 2.2 CPU-seconds and in 256 KiB calls 0.17 to
// 0.35, and its write and flush together about half the time. Smaller
// calls gained nothing more.
constexpr std::size_t kWriteSlice = 256 * 1024;

base::Result<> writeAll(int f, std::span<const std::uint8_t> data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(f, data.data(), std::min(data.size(), kWriteSlice));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(sysError("write", path));
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return {};
}

// One read of up to buffer.size() bytes from the file's position.
base::ReadResult readSome(int f, std::span<std::uint8_t> buffer, std::string_view path) {
  base::ReadResult r;
  if (buffer.empty()) return r;
  for (;;) {
    ssize_t n = ::read(f, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = sysError("read", path);
    } else if (n == 0) {
      r.end = true;
    } else {
      r.count = static_cast<size_t>(n);
    }
    return r;
  }
}

// Reads up to `length` bytes from `offset` on into `out`: fewer only where
// the file ends first.
base::Result<> readAt(int f, std::int64_t offset, std::int64_t length, base::Bytes& out, std::string_view path) {
  out.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(f, out.data() + done, out.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(sysError("read", path));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return {};
}

// The error of an open that O_NOFOLLOW refused: ELOOP's own text ("too many
// levels of symbolic links") would mislead.
base::Error linkRefused(std::string_view op, std::string_view path, int err = errno) {
  if (err != ELOOP) return sysError(op, path, err);
  std::string what(op);
  what += ' ';
  what += path;
  what += ": a symbolic link, not followed";
  return base::Error(std::move(what));
}

class fileReaderImpl : public base::Reader {
 public:
  fileReaderImpl(base::UniqueFd f, std::string path) : f_(std::move(f)), path_(std::move(path)) {}
  base::ReadResult Read(std::span<std::uint8_t> buffer) override { return readSome(f_.get(), buffer, path_); }

 private:
  base::UniqueFd f_;
  std::string path_;
};

}  // namespace

// ---- directory entries -----------------------------------------------------

void SyncDir(std::string_view dir) {
  base::UniqueFd d(::open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d) ::fsync(d.get());
}

base::Result<std::uint64_t> freeSpace(std::string_view path) {
  std::string p(path);
  struct statvfs sv {};
  if (::statvfs(p.c_str(), &sv) != 0) return base::Fail(sysError("statvfs", p));
  return static_cast<std::uint64_t>(sv.f_bavail) * static_cast<std::uint64_t>(sv.f_frsize);
}

entryType typeOf(std::string_view path) {
  struct stat sb {};
  if (::stat(std::string(path).c_str(), &sb) != 0) return entryType::missing;
  return S_ISDIR(sb.st_mode) ? entryType::directory : entryType::other;
}

// ---- update lock ------------------------------------------------------------

base::Result<lockHandle> lock(std::string_view root) {
  TRY(MakeDirs(root, 0755));
  std::string path = joinPath(root, layout::kLockFile);
  nativeFile f(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!f) return base::Fail(sysError("open", path));
  // An open-file-description lock belongs to this open of the file, so a
  // second operation of the same process, with its own open, is refused as
  // well; a process lock (F_SETLK) would be granted to it again.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (::fcntl(f.get(), F_OFD_SETLK, &fl) != 0) {
    return base::Fail(base::Wrap(kUpdateActiveMessage, sysError("lock", path)));
  }
  return lockHandle(std::move(f));
}

// ---- replace -----------------------------------------------------------------

base::Result<> replace(std::string_view source, std::string_view target) {
  TRY(twoPaths("rename", ::rename, source, target));
  SyncDir(ParentOf(target));
  return {};
}

base::Result<> replaceUnsynced(std::string_view source, std::string_view target) {
  return twoPaths("rename", ::rename, source, target);
}

// ---- running versions ---------------------------------------------------------

std::set<std::string> runningVersions(std::string_view versionsDir) {
  std::set<std::string> running;
  base::UniqueDir proc(::opendir("/proc"));
  if (!proc) return running;
  std::string link;
  std::string exe(4096, '\0');
  while (dirent* e = ::readdir(proc.get())) {
    std::string_view name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    link = "/proc/";
    link += name;
    link += "/exe";
    ssize_t n = ::readlink(link.c_str(), exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) continue;
    versionOf(versionsDir, std::string_view(exe.data(), static_cast<size_t>(n)), running);
  }
  return running;
}

std::string resolved(std::string_view path) {
  std::error_code ec;
  std::filesystem::path r = std::filesystem::canonical(fsPath(path), ec);
  if (ec) return std::string(path);
  return pathText(r);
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

base::Result<> makeDir(std::string_view path, unsigned perm) {
  std::string p(path);
  if (::mkdir(p.c_str(), static_cast<mode_t>(perm)) != 0) return base::Fail(sysError("mkdir", p));
  return {};
}

namespace {

// What an lstat or fstatat without following says of an entry.
entryStatus statusFrom(const struct stat& sb) {
  entryStatus st;
  if (S_ISLNK(sb.st_mode)) {
    st.kind = entryKind::link;
  } else if (S_ISDIR(sb.st_mode)) {
    st.kind = entryKind::directory;
  } else if (S_ISREG(sb.st_mode)) {
    st.kind = entryKind::regular;
    st.size = static_cast<std::int64_t>(sb.st_size);
  }
  return st;
}

}  // namespace

base::Result<entryStatus> statusOf(std::string_view path) {
  std::string p(path);
  struct stat sb {};
  if (::lstat(p.c_str(), &sb) != 0) return base::Fail(sysError("stat", p));
  return statusFrom(sb);
}

base::Result<std::uint64_t> namesOf(std::string_view path) {
  std::string p(path);
  struct stat sb {};
  if (::lstat(p.c_str(), &sb) != 0) return base::Fail(sysError("stat", p));
  return static_cast<std::uint64_t>(sb.st_nlink);
}

base::Result<std::vector<std::string>> listDir(std::string_view path) {
  std::string p(path);
  base::UniqueDir dir(::opendir(p.c_str()));
  if (!dir) return base::Fail(sysError("list", p));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return base::Fail(sysError("list", p));
      return names;
    }
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

base::Result<> removeEntry(std::string_view path) {
  std::string p(path);
  struct stat sb {};
  if (::lstat(p.c_str(), &sb) != 0) {
    if (errno == ENOENT) return {};
    return base::Fail(sysError("remove", p));
  }
  if ((S_ISDIR(sb.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str())) != 0 && errno != ENOENT) {
    return base::Fail(sysError("remove", p));
  }
  return {};
}

base::Result<> renameEntry(std::string_view source, std::string_view target) {
  return twoPaths("rename", ::rename, source, target);
}

base::Result<std::unique_ptr<base::Reader>> openFile(std::string_view path) {
  std::string p(path);
  base::UniqueFd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return base::Fail(sysError("open", p));
  return std::unique_ptr<base::Reader>(std::make_unique<fileReaderImpl>(std::move(f), std::move(p)));
}

base::Result<> linkFile(std::string_view source, std::string_view target) {
  return twoPaths("link", ::link, source, target);
}

base::Result<existingFile> existingFile::checked(nativeFile f, std::string path) {
  struct stat sb {};
  if (::fstat(f.get(), &sb) != 0) return base::Fail(sysError("stat", path));
  if (!S_ISREG(sb.st_mode)) return base::Fail("open " + path + ": not a regular file");
  // The open did not wait for a writer; reads of a regular file never do,
  // but the flag goes all the same.
  const int flags = ::fcntl(f.get(), F_GETFL);
  if (flags == -1 || ::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return base::Fail(sysError("open", path));
  facts k;
  k.id = identity{static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino)};
  k.names = static_cast<std::uint64_t>(sb.st_nlink);
  k.size = static_cast<std::int64_t>(sb.st_size);
  k.mode = static_cast<unsigned>(sb.st_mode & 07777);
  k.ownedByUs = sb.st_uid == ::geteuid();
  return existingFile(std::move(f), std::move(path), k);
}

// O_NOFOLLOW refuses a symbolic link; O_NONBLOCK keeps a FIFO from holding
// the open up until someone writes to it (it is refused just after).
constexpr int kExistingFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

base::Result<existingFile> existingFile::open(std::string_view path, use) {
  std::string p(path);
  nativeFile f(::open(p.c_str(), kExistingFileFlags));
  if (!f) return base::Fail(linkRefused("open", p));
  return checked(std::move(f), std::move(p));
}

base::ReadResult existingFile::Read(std::span<std::uint8_t> buffer) { return readSome(file_.get(), buffer, path_); }

base::Result<> existingFile::sync() {
  if (::fsync(file_.get()) != 0) return base::Fail(sysError("sync", path_));
  return {};
}

bool existingFile::ownerBitsAre(unsigned perm) const { return (mode_ & 0700) == (perm & 0700); }

bool existingFile::createdAs(unsigned perm) const {
  return ownedByUs_ && (mode_ & ~perm & 07777) == 0 && ownerBitsAre(perm);
}

// ---- version trees -------------------------------------------------------------

namespace {

// The directory that holds an entry of a tree, opened by walking down from
// the tree's directory without following a link, and the entry's name in it.
struct parentDir {
  base::UniqueFd owned;  // invalid when the parent is the tree's directory itself
  int fd = -1;
  std::string name;
};

// Walks to the parent of rel; `create` makes the missing directories (0755).
base::Result<parentDir> walkTo(int root, const std::string& rootPath, std::string_view rel, bool create) {
  const std::vector<std::string_view> parts = treeComponents(rel);
  if (parts.empty()) return base::Fail("invalid path in a version: " + base::Quote(rel));
  parentDir out;
  out.fd = root;
  std::string at = rootPath;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    at = joinPath(at, name);
    if (create && ::mkdirat(out.fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::Fail(sysError("mkdir", at));
    }
    base::UniqueFd next(::openat(out.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link there fails as ENOTDIR (O_DIRECTORY looks first) or ELOOP;
      // the first would pass for a missing entry.
      const int err = errno;
      struct stat sb {};
      const bool link = ::fstatat(out.fd, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(sb.st_mode);
      return base::Fail(linkRefused("open", at, link ? ELOOP : err));
    }
    out.owned = std::move(next);
    out.fd = out.owned.get();
  }
  out.name = std::string(parts.back());
  return out;
}

}  // namespace

base::Result<versionTree> versionTree::open(std::string_view path) {
  std::string p(path);
  nativeFile d(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d) return base::Fail(linkRefused("open", p));
  return versionTree(std::move(d), std::move(p));
}

std::string versionTree::pathOf(std::string_view rel) const { return joinPath(path_, rel); }

base::Result<entryStatus> versionTree::status(std::string_view rel) const {
  const parentDir parent = TRY(walkTo(dir_.get(), path_, rel, false));
  struct stat sb {};
  if (::fstatat(parent.fd, parent.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Fail(sysError("stat", pathOf(rel)));
  }
  return statusFrom(sb);
}

base::Result<existingFile> versionTree::openFile(std::string_view rel, existingFile::use) const {
  const parentDir parent = TRY(walkTo(dir_.get(), path_, rel, false));
  nativeFile f(::openat(parent.fd, parent.name.c_str(), kExistingFileFlags));
  if (!f) return base::Fail(linkRefused("open", pathOf(rel)));
  return existingFile::checked(std::move(f), pathOf(rel));
}

base::Result<> versionTree::readRange(std::string_view rel, std::int64_t offset, std::int64_t length,
                                      base::Bytes& out) const {
  if (offset < 0 || length < 0) return base::Fail("invalid file range: " + pathOf(rel));
  const existingFile file = TRY(openFile(rel));
  return readAt(file.file_.get(), offset, length, out, file.path_);
}

base::Result<> versionTree::linkInto(std::string_view rel, const versionTree& target,
                                     std::string_view targetRel) const {
  const parentDir from = TRY(walkTo(dir_.get(), path_, rel, false));
  const parentDir to = TRY(walkTo(target.dir_.get(), target.path_, targetRel, true));
  // Flags 0: a link at the source is linked as itself, never followed (and
  // the callers have checked it is a regular file).
  if (::linkat(from.fd, from.name.c_str(), to.fd, to.name.c_str(), 0) != 0) {
    return base::Fail(sysError("link", pathOf(rel) + " " + target.pathOf(targetRel)));
  }
  return {};
}

base::Result<> versionTree::remove(std::string_view rel) const {
  auto parent = walkTo(dir_.get(), path_, rel, false);
  if (!parent) {
    if (base::Is(parent.error(), base::Kind::NotFound)) return {};
    return base::Fail(parent.error());
  }
  if (::unlinkat(parent->fd, parent->name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno == EISDIR && (::unlinkat(parent->fd, parent->name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)) {
    return {};
  }
  return base::Fail(sysError("remove", pathOf(rel)));
}

base::Result<> readRangeInto(std::string_view path, std::int64_t offset, std::int64_t length, base::Bytes& out) {
  std::string p(path);
  if (offset < 0 || length < 0) return base::Fail("invalid file range: " + p);
  base::UniqueFd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return base::Fail(sysError("open", p));
  return readAt(f.get(), offset, length, out, p);
}

base::Result<FileWriter> FileWriter::open(std::string_view path, Mode mode, unsigned perm) {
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
  nativeFile f(::open(p.c_str(), flags, static_cast<mode_t>(perm)));
  if (!f) return base::Fail(sysError("open", p));
  return FileWriter(std::move(f), std::move(p));
}

base::Result<> FileWriter::write(std::span<const std::uint8_t> data) {
  if (!file_) return base::Fail(sysError("write", path_, EBADF));
  return writeAll(file_.get(), data, path_);
}

base::Result<> FileWriter::writeAt(std::span<const std::uint8_t> data, std::int64_t offset) {
  if (!file_) return base::Fail(sysError("write", path_, EBADF));
  while (!data.empty()) {
    ssize_t n = ::pwrite(file_.get(), data.data(), std::min(data.size(), kWriteSlice), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(sysError("write", path_));
    }
    data = data.subspan(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

void FileWriter::startFlush(std::int64_t offset, std::int64_t length) {
#ifdef __linux__
  if (file_ && length > 0) ::sync_file_range(file_.get(), offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

base::Result<> FileWriter::setPermissions(unsigned perm) {
  if (!file_) return base::Fail(sysError("chmod", path_, EBADF));
  if (::fchmod(file_.get(), static_cast<mode_t>(perm)) != 0) return base::Fail(sysError("chmod", path_));
  return {};
}

base::Result<> FileWriter::sync() {
  if (!file_) return base::Fail(sysError("sync", path_, EBADF));
  if (::fsync(file_.get()) != 0) return base::Fail(sysError("sync", path_));
  return {};
}

base::Result<> FileWriter::close() {
  if (!file_) return {};
  if (::close(file_.release()) != 0) return base::Fail(sysError("close", path_));
  return {};
}

}  // namespace updater
