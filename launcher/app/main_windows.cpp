// CorvanthielLauncher.exe: a GUI-subsystem program whose command-line actions
// write to the standard handles it inherited, or to the console of the
// process that started it.
#include <windows.h>

#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/unique_windows.h"
#include "launcher/actions/self_update.h"
#include "launcher/cli/entry.h"
#include "launcher/window/open_window.h"

namespace {

bool usable(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// A stream buffer over a Windows handle. UTF-8 text goes to a console as
// UTF-16 (so it shows the same in every code page) and to files and pipes as
// it is. Output is held until a flush.
class handleBuf : public std::streambuf {
 public:
  explicit handleBuf(HANDLE h) : h_(h) {
    DWORD mode;
    console_ = h_ != nullptr && GetConsoleMode(h_, &mode);
  }
  ~handleBuf() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<size_t>(n));
    return n;
  }
  int sync() override {
    if (pending_.empty() || h_ == nullptr) {
      pending_.clear();
      return 0;
    }
    bool ok = console_ ? writeConsole() : writeFile(pending_.data(), pending_.size());
    pending_.clear();
    return ok ? 0 : -1;
  }

 private:
  bool writeFile(const char* p, size_t n) {
    while (n > 0) {
      DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), written = 0;
      if (!WriteFile(h_, p, chunk, &written, nullptr) || written == 0) return false;
      p += written;
      n -= written;
    }
    return true;
  }
  bool writeConsole() {
    std::wstring wide;
    if (!base::Utf8ToWide(pending_, wide)) return writeFile(pending_.data(), pending_.size());
    const wchar_t* p = wide.data();
    size_t n = wide.size();
    while (n > 0) {
      DWORD chunk = n > 8192 ? 8192 : static_cast<DWORD>(n), written = 0;
      if (!WriteConsoleW(h_, p, chunk, &written, nullptr) || written == 0) return false;
      p += written;
      n -= written;
    }
    return true;
  }

  HANDLE h_;
  bool console_ = false;
  std::string pending_;
};

// The width of the console window that `h` writes to; 0 when `h` is not a
// console.
int consoleWidth(HANDLE h) {
  DWORD mode;
  if (h == nullptr || !GetConsoleMode(h, &mode)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(h, &info) && info.srWindow.Right >= info.srWindow.Left) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 80;
}

// The standard output and error handles. A program of the GUI subsystem
// started from a console gets none; it then attaches to its parent's console
// and writes there.
struct standardHandles {
  HANDLE out = nullptr, err = nullptr;
  base::UniqueFileHandle ownedOut, ownedErr;

  standardHandles() {
    out = GetStdHandle(STD_OUTPUT_HANDLE);
    err = GetStdHandle(STD_ERROR_HANDLE);
    if (usable(out) && usable(err)) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
      if (!usable(out)) out = nullptr;
      if (!usable(err)) err = nullptr;
      return;
    }
    if (!usable(out)) reopen(out, ownedOut);
    if (!usable(err)) reopen(err, ownedErr);
  }

 private:
  static void reopen(HANDLE& h, base::UniqueFileHandle& owner) {
    owner.reset(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    h = owner ? owner.get() : nullptr;
  }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The arguments as the C runtime split them before wWinMain (the Microsoft
  // C rules for quotes and backslashes). CommandLineToArgvW would load
  // shell32 for the same result, which costs the window's first frame
  // milliseconds.
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i) args.push_back(base::WideToUtf8(__wargv[i]));
  // Before anything else: a launcher that replaced itself is kept or undone here.
  if (auto status = launcher::startUp(args)) return *status;
#ifdef CORVANTHIEL_TEST_UNHEALTHY
  // A test build that never starts healthy.
  return 3;
#endif

  standardHandles handles;
  handleBuf outBuf(handles.out), errBuf(handles.err);
  std::ostream out(&outBuf), err(&errBuf);
  launcher::entryHooks hooks = launcher::platformHooks();
  hooks.openWindow = launcher::openWindow;
  // The console is rewritten through the console API: spaces clear the rest
  // of the line, whatever the console's escape-sequence support.
  hooks.terminalWidth = [h = handles.err] { return consoleWidth(h); };
  hooks.ansiTerminal = false;
  int status = launcher::run(args, out, err, hooks);
  out.flush();
  err.flush();
  return status;
}
