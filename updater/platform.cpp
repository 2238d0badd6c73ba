// The platform-independent part of the file services: the atomic write and
// the directory helpers over the two builds' primitives, the cancellable
// reader, the path-to-version mapping and UTF-8 path conversion.
#include "updater/platform.h"

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "base/unique.h"
#include "updater/state.h"

namespace updater {

std::string ParentOf(std::string_view path) {
  std::filesystem::path parent = fsPath(path).parent_path();
  return parent.empty() ? std::string(".") : pathText(parent);
}

base::Result<> MakeDirs(std::string_view path, unsigned perm) {
  switch (typeOf(path)) {
    case entryType::directory:
      return {};
    case entryType::other:
      return base::Fail(base::FromErrno(ENOTDIR, "mkdir " + std::string(path)));
    case entryType::missing:
      break;
  }
  std::filesystem::path fp = fsPath(path);
  if (!fp.has_filename() && fp.has_relative_path()) fp = fp.parent_path();  // trailing separator
  std::filesystem::path parent = fp.parent_path();
  if (!parent.empty() && parent != fp) TRY(MakeDirs(pathText(parent), perm));
  auto made = makeDir(path, perm);
  // Someone else may have created it meanwhile.
  if (!made && base::Is(made.error(), base::Kind::AlreadyExists) && typeOf(path) == entryType::directory) return {};
  return made;
}

base::Result<FileWriter> createTemporary(std::string_view dir, unsigned perm) {
  for (int tries = 1;; ++tries) {
    auto created = FileWriter::open(joinPath(dir, std::string(layout::kWritePrefix) + std::to_string(randomUint32())),
                                    FileWriter::Mode::Exclusive, perm);
    if (created || !base::Is(created.error(), base::Kind::AlreadyExists) || tries >= kTempNameAttempts) return created;
  }
}

base::Result<> atomicWriteContext(const base::Context& ctx, std::string_view target, std::span<const std::uint8_t> data,
                                  unsigned perm) {
  if (auto err = ctx.Err()) return base::Fail(*err);
  const std::string dir = ParentOf(target);
  TRY(MakeDirs(dir, 0755));

  std::optional<FileWriter> out(TRY(createTemporary(dir, 0600)));
  const std::string temp = out->path();
  // The file is closed before it is removed: on Windows an open handle
  // without delete sharing keeps a file from being deleted.
  base::ScopeGuard removeTemp([&] {
    out.reset();
    base::IgnoreError(removeFile(temp), "the write has failed already and that error is the one reported");
  });

  TRY(out->setPermissions(perm));
  TRY(out->write(data));
  TRY(out->sync());
  TRY(out->close());
  if (auto err = ctx.Err()) return base::Fail(*err);
  TRY(replace(temp, target));
  removeTemp.Cancel();
  return {};
}

base::ReadResult contextReader::Read(std::span<std::uint8_t> buffer) {
  if (auto err = ctx_.Err()) {
    base::ReadResult r;
    r.error = std::move(*err);
    return r;
  }
  return reader_->Read(buffer);
}

std::uint32_t randomUint32() {
  // One generator per thread, seeded from the system's entropy source.
  thread_local std::mt19937 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    return std::mt19937(seq);
  }());
  return static_cast<std::uint32_t>(gen());
}

std::vector<std::string_view> treeComponents(std::string_view rel) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i <= rel.size();) {
    std::size_t end = rel.find('/', i);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(i, end - i);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos) return {};
    parts.push_back(part);
    i = end + 1;
  }
  return parts;
}

std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathText(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

namespace {

// A path taken apart for comparison: its root (a drive "C:", "\\" for a UNC
// path, empty otherwise), whether it is absolute, and its components with
// "." and ".." applied lexically (".." at the root goes, a leading ".." of a
// relative path stays).
struct splitPath {
  std::string root;
  bool absolute = false;
  std::vector<std::string_view> parts;
};

splitPath split(std::string_view text, pathNames names) {
  splitPath out;
  auto separator = [names](char c) { return c == '/' || (names == pathNames::windows && c == '\\'); };
  if (names == pathNames::windows) {
    // The extended forms name the same files as the plain ones.
    if (text.starts_with("\\\\?\\UNC\\")) {
      text.remove_prefix(8);
      out.root = "\\\\";
      out.absolute = true;
    } else if (text.starts_with("\\\\?\\")) {
      text.remove_prefix(4);
    }
    if (out.root.empty() && text.size() >= 2 && separator(text[0]) && separator(text[1])) {
      text.remove_prefix(2);
      out.root = "\\\\";
      out.absolute = true;
    } else if (out.root.empty() && text.size() >= 2 && text[1] == ':') {
      out.root = std::string(text.substr(0, 2));
      text.remove_prefix(2);
    }
  }
  if (!text.empty() && separator(text[0])) out.absolute = true;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    std::string_view part = text.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.parts.empty() && out.parts.back() != "..") {
        out.parts.pop_back();
        continue;
      }
      if (out.absolute) continue;
    }
    out.parts.push_back(part);
  }
  return out;
}

bool sameName(std::string_view a, std::string_view b, pathNames names) {
  return names == pathNames::windows ? base::EqualFoldUpper(a, b) : a == b;
}

}  // namespace

std::optional<std::string> versionUnder(std::string_view versionsDir, std::string_view executable, pathNames names) {
  const splitPath base = split(versionsDir, names);
  const splitPath exe = split(executable, names);
  if (versionsDir.empty() || base.absolute != exe.absolute || !sameName(base.root, exe.root, names) ||
      exe.parts.size() <= base.parts.size()) {
    return std::nullopt;
  }
  for (size_t i = 0; i < base.parts.size(); ++i) {
    if (!sameName(base.parts[i], exe.parts[i], names)) return std::nullopt;
  }
  std::string_view name = exe.parts[base.parts.size()];
  if (name == "..") return std::nullopt;
  return base::ToLowerUnicode(name);
}

void versionOf(std::string_view versionsDir, std::string_view executable, std::set<std::string>& running) {
  const std::string real = resolved(versionsDir);
  for (std::string_view base : {versionsDir, std::string_view(real)}) {
    if (auto name = versionUnder(base, executable, kPathNames)) running.insert(std::move(*name));
  }
}

}  // namespace updater
