// A guard for tests of code that must never wait on a FIFO or read without
// end: should the code under test do so after all, the test still ends (and
// fails) instead of hanging.
#pragma once

#ifndef _WIN32
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// After `patience` without done(), cancels the operation (`cancel`), so that
// a read without end stops at its next buffer, and then, until done(),
// keeps opening each FIFO for reading and writing and closing it again,
// which lets an open that waits for a writer go on and its reads end.
// fired() tells the test that it had to. Destroying it calls done().
class HangWatchdog {
 public:
  HangWatchdog(std::vector<std::string> fifos, std::function<void()> cancel,
               std::chrono::seconds patience = std::chrono::seconds(30));
  ~HangWatchdog();
  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

  void done();
  bool fired() const;

 private:
  void watch(std::chrono::seconds patience);

  std::vector<std::string> fifos_;
  std::function<void()> cancel_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace testsupport
#endif
