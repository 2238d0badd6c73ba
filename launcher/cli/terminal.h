// Progress of a command-line action on a terminal: one status line rewritten
// in place, and the user's interrupt (Ctrl-C) turned into the cancellation of
// the running operation.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "updater/progress.h"

namespace launcher {

// The status line of a snapshot, at most `columns` characters (code points)
// wide: phase, the file being written, the percentage of the bytes that the
// operation has to download, and while downloading the rate and the time
// left. Chunks found in the cache drop out of the bytes to download as they
// are found, so the percentage never falls. `file` is the file last written
// (never a chunk digest), quoted as messages quote paths (base::Quote), so
// that control characters in it show as escapes; it is shortened from its
// start to fit, after the time left and then the rate have been left out.
std::string statusLine(const updater::Progress& p, std::string_view file, int columns);

// Shows snapshots on a terminal as one line rewritten in place: a carriage
// return, the status line and then either "erase to the end of the line"
// (ANSI terminals) or spaces up to the terminal's width (a Windows console).
// `width` is asked before each line, so a resized terminal is followed.
class terminalProgress {
 public:
  terminalProgress(std::ostream& err, std::function<int()> width, bool ansi);

  void show(const updater::Progress& p);
  // Ends the status line with a line break, if one is shown; the next output
  // starts on a line of its own.
  void end();

 private:
  std::ostream& err_;
  std::function<int()> width_;
  bool ansi_;
  std::string file_;
  std::string shown_;
  bool open_ = false;
};

// Calls `onInterrupt` once, from a thread of its own, when the user
// interrupts the program (SIGINT; Ctrl-C or Ctrl-Break in a Windows console),
// for as long as the returned handle is held. A second interrupt ends the
// process at once with exit status 130. Must be called before the operation
// starts any thread.
std::shared_ptr<void> watchInterrupts(std::function<void()> onInterrupt);

// Ends the process at once with `status`, from any thread: no exit handlers,
// no library teardown (which could wait on locks that other threads hold).
[[noreturn]] void endProcessNow(int status);

}  // namespace launcher
