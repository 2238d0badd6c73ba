// Lock annotations for clang's -Wthread-safety analysis, and a mutex and
// scoped lock that carry them (libstdc++'s std::mutex and std::lock_guard do
// not). Under g++ every macro is empty and the types are thin wrappers.
//
//   base::Mutex mu_;
//   int count_ GUARDED_BY(mu_) = 0;
//   void bumpLocked() REQUIRES(mu_);
//
//   base::MutexLock lk(mu_);
//   cv_.wait(lk.native(), [&]() REQUIRES(mu_) { return count_ > 0; });
//
// A predicate handed to a condition variable runs with the mutex held, but
// the analysis looks at a lambda on its own: REQUIRES on the lambda says so.
#pragma once

#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION_(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION_(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION_(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION_(pt_guarded_by(x))
#define REQUIRES(...) THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION_(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION_(no_thread_safety_analysis)

namespace base {

// std::mutex as a capability the analysis tracks.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // The mutex underneath, for what needs a std::mutex itself.
  std::mutex& native() RETURN_CAPABILITY(this) { return mu_; }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope. native() is the std::unique_lock a
// std::condition_variable waits on: the wait releases and retakes the mutex
// underneath, and it is held again whenever the wait returns, so the
// capability stays held for the analysis throughout.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) {
    mu.lock();
    lock_ = std::unique_lock<std::mutex>(mu.native(), std::adopt_lock);
  }
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace base
