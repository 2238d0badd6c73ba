// Ctrl-C and Ctrl-Break in the console while a command-line action runs: the
// console's control handler cancels the operation instead of ending the
// process.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "launcher/cli/terminal.h"

namespace launcher {
namespace {

std::mutex handlerMu;
std::function<void()>* active = nullptr;  // under handlerMu
std::atomic<int> interrupts{0};

BOOL WINAPI onControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  // The second interrupt ends the process from this handler thread while
  // other threads may hold locks: no ExitProcess, whose DLL detach could wait
  // on them.
  if (interrupts.fetch_add(1) > 0) endProcessNow(130);
  std::lock_guard lock(handlerMu);
  if (active == nullptr) return FALSE;
  (*active)();
  return TRUE;
}

class consoleWatch {
 public:
  explicit consoleWatch(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
    {
      std::lock_guard lock(handlerMu);
      active = &onInterrupt_;
      interrupts = 0;
    }
    SetConsoleCtrlHandler(onControl, TRUE);
  }
  ~consoleWatch() {
    SetConsoleCtrlHandler(onControl, FALSE);
    std::lock_guard lock(handlerMu);
    active = nullptr;
  }
  consoleWatch(const consoleWatch&) = delete;
  consoleWatch& operator=(const consoleWatch&) = delete;

 private:
  std::function<void()> onInterrupt_;
};

}  // namespace

void endProcessNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // Not reached: terminating the current process does not return.
  ExitProcess(static_cast<UINT>(status));
}

std::shared_ptr<void> watchInterrupts(std::function<void()> onInterrupt) {
  return std::make_shared<consoleWatch>(std::move(onInterrupt));
}

}  // namespace launcher
