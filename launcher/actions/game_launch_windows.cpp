#include <windows.h>

#include "base/text.h"
#include "base/unique_windows.h"
#include "launcher/actions/game_launch.h"

namespace launcher {

namespace {

// One argument in the quoting that CommandLineToArgvW and the C runtime undo:
// quotes around text with blanks or quotes, backslashes doubled before a quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

base::Result<> startDetached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& workingDir) {
  std::wstring wprogram, wdir;
  if (!base::Utf8ToWide(program, wprogram) || !base::Utf8ToWide(workingDir, wdir)) {
    return base::Fail("start " + program + ": invalid path");
  }
  std::wstring line;
  appendQuoted(line, wprogram);
  for (const auto& a : args) {
    std::wstring w;
    if (!base::Utf8ToWide(a, w)) return base::Fail("start " + program + ": invalid argument");
    line += L' ';
    appendQuoted(line, w);
  }
  // The game's standard handles are the null device, and only they are
  // inherited: the launcher's own handles (a caller's pipe, for example) are
  // not kept open by the game.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  base::UniqueFileHandle in(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  base::UniqueFileHandle out(
      CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!in || !out) {
    return base::Fail(base::FromWin32(GetLastError(), "open NUL"));
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return base::Fail(base::FromWin32(GetLastError(), "start " + program));
  }
  base::ScopeGuard deleteAttributes([&] { DeleteProcThreadAttributeList(attributes); });
  // Without the handle list the game would inherit every inheritable handle
  // of the launcher, so a list that cannot be set fails the start.
  HANDLE inheritable[2] = {in.get(), out.get()};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inheritable, sizeof inheritable,
                                 nullptr, nullptr)) {
    return base::Fail(base::FromWin32(GetLastError(), "start " + program));
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = out.get();
  si.StartupInfo.hStdError = out.get();
  si.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(wprogram.c_str(), line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                           wdir.c_str(), &si.StartupInfo, &pi);
  if (!ok) return base::Fail(base::FromWin32(GetLastError(), "start " + program));
  base::UniqueHandle thread(pi.hThread), process(pi.hProcess);
  // The launcher keeps nothing of the game.
  thread.reset();
  if (!CloseHandle(process.release())) return base::Fail(base::FromWin32(GetLastError(), "close game process handle"));
  return {};
}

}  // namespace launcher
