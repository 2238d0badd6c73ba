// The platform-independent part of the file services: the atomic write and
// the directory helpers over the two builds' primitives, the cancellable
// reader, the path-to-version mapping and UTF-8 path conversion.
#include "release/updater/platform.h"

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "base/unique.h"
#include "release/updater/state.h"

namespace updater {

std::string parentOf(std::string_view path) {
  std::filesystem::path parent = fsPath(path).parent_path();
  return parent.empty() ? std::string(".") : pathText(parent);
}

base::Result<> makeDirs(std::string_view path, unsigned perm) {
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
  if (!parent.empty() && parent != fp) TRY(makeDirs(pathText(parent), perm));
  auto made = makeDir(path, perm);
  // Someone else may have created it meanwhile.
  if (!made && base::Is(made.error(), base::Kind::AlreadyExists) && typeOf(path) == entryType::directory) return {};
  return made;
}

base::Result<> atomicWriteContext(const base::Context& ctx, std::string_view target, std::span<const std::uint8_t> data,
                                  unsigned perm) {
  if (auto err = ctx.Err()) return base::Fail(*err);
  const std::string dir = parentOf(target);
  TRY(makeDirs(dir, 0755));

  std::string temp;
  std::optional<fileWriter> out;
  for (int tries = 1; !out; ++tries) {
    temp = joinPath(dir, std::string(layout::kWritePrefix) + std::to_string(randomUint32()));
    auto created = fileWriter::open(temp, fileWriter::Mode::Exclusive, 0600);
    if (created) {
      out.emplace(std::move(*created));
    } else if (!base::Is(created.error(), base::Kind::AlreadyExists) || tries >= kTempNameAttempts) {
      return base::Fail(created.error());
    }
  }
  // The file is closed before it is removed: on Windows an open handle
  // without delete sharing keeps a file from being deleted.
  base::ScopeGuard removeTemp([&] {
    out.reset();
    (void)removeFile(temp);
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

std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string pathText(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string resolved(std::string_view path) {
  std::error_code ec;
  std::filesystem::path r = std::filesystem::canonical(fsPath(path), ec);
  if (ec) return std::string(path);
  return pathText(r);
}

namespace {

// Both paths are cleaned first, as a trailing separator or a "." component
// would otherwise count as a component of its own.
std::filesystem::path cleaned(std::string_view text) {
  std::filesystem::path p = fsPath(text).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// The first component of executable relative to base, when executable lies
// strictly inside base.
std::optional<std::string> versionUnder(const std::filesystem::path& base, const std::filesystem::path& executable) {
  if (base.empty()) return std::nullopt;
  std::filesystem::path rel = executable.lexically_relative(base);
  if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
  std::string text = pathText(rel);
  if (text == "." || text.starts_with("..")) return std::nullopt;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string name = base::ToLowerUnicode(text.substr(0, text.find('/')));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

void versionOf(std::string_view versionsDir, std::string_view executable, std::set<std::string>& running) {
  const std::filesystem::path exe = cleaned(executable);
  const std::string real = resolved(versionsDir);
  for (std::string_view base : {versionsDir, std::string_view(real)}) {
    if (auto name = versionUnder(cleaned(base), exe)) running.insert(std::move(*name));
  }
}

}  // namespace updater
