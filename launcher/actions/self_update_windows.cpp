#include <windows.h>

#include "base/text.h"
#include "base/unique_windows.h"
#include "launcher/actions/self_update.h"

namespace launcher {
namespace {

// An inheritable copy of one of this process's standard handles; none when
// there is none to copy.
base::UniqueFileHandle inheritableCopy(DWORD which) {
  HANDLE h = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return base::UniqueFileHandle();
  }
  return base::UniqueFileHandle(copy);
}

}  // namespace

// The arguments are this process's own command line, taken as it was given
// (GetCommandLineW), so that every argument keeps its exact quoting.
base::Result<int> restartLauncher(const std::string& path, std::span<const std::string>) {
  std::wstring program;
  if (!base::Utf8ToWide(path, program)) return base::Fail("start " + path + ": invalid path");
  std::wstring line = GetCommandLineW();
  base::UniqueFileHandle in = inheritableCopy(STD_INPUT_HANDLE), out = inheritableCopy(STD_OUTPUT_HANDLE),
                         err = inheritableCopy(STD_ERROR_HANDLE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.get();
  si.hStdOutput = out.get();
  si.hStdError = err.get();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return base::Fail(base::FromWin32(GetLastError(), "start " + path));
  }
  base::UniqueHandle thread(pi.hThread), process(pi.hProcess);
  thread.reset();
  in.reset();
  out.reset();
  err.reset();
  // The caller (a script, a shortcut) sees the previous launcher's outcome.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 1;
  if (!GetExitCodeProcess(process.get(), &status)) {
    return base::Fail(base::FromWin32(GetLastError(), "wait for " + path));
  }
  return static_cast<int>(status);
}

}  // namespace launcher
