// Owners of system resources: a handle together with the one way to give it
// back. `Unique<Traits>` holds a handle and closes it when destroyed, reset or
// replaced by a move; it is move-only, so a resource has exactly one owner.
//
// A traits type says what the handle is, which value means "none" and how to
// close one:
//
//   struct fdTraits {
//     using type = int;
//     static constexpr int invalid() noexcept { return -1; }
//     static void close(int fd) noexcept { ::close(fd); }
//   };
//   using UniqueFd = Unique<fdTraits>;
//
// Windows has two "none" values for HANDLE: CreateFileW and the Toolhelp
// snapshot return INVALID_HANDLE_VALUE, almost everything else returns null.
// They are kept apart by two aliases (unique_windows.h), so that a check of
// the wrong sentinel cannot compile into a leak or a CloseHandle(-1), which
// would close the current process's pseudo-handle.
//
// The aliases for the platform's own handles live in unique_posix.h and
// unique_windows.h; a module with a handle kind of its own (WinHTTP's
// HINTERNET, for example) declares its traits beside its code.
#pragma once

#include <utility>

namespace base {

template <class Traits>
class Unique {
 public:
  using handle_type = typename Traits::type;

  Unique() noexcept : h_(Traits::invalid()) {}
  explicit Unique(handle_type h) noexcept : h_(h) {}
  Unique(Unique&& other) noexcept : h_(other.release()) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  ~Unique() { reset(); }

  handle_type get() const noexcept { return h_; }
  bool valid() const noexcept { return h_ != Traits::invalid(); }
  explicit operator bool() const noexcept { return valid(); }

  // Gives up ownership without closing.
  [[nodiscard]] handle_type release() noexcept { return std::exchange(h_, Traits::invalid()); }

  // Closes the held handle (if any) and takes h. Given the handle it holds
  // already, it keeps it open and does nothing.
  void reset(handle_type h = Traits::invalid()) noexcept {
    if (h == h_) return;
    handle_type old = std::exchange(h_, h);
    if (old != Traits::invalid()) Traits::close(old);
  }

  // For functions that return a handle through a pointer: closes the held
  // handle and returns the address to write the new one to.
  handle_type* put() noexcept {
    reset();
    return &h_;
  }

 private:
  handle_type h_;
};

// Runs a function when the scope ends, on every way out, unless cancelled:
//
//   base::ScopeGuard removeTemp([&] { removeFile(temp); });
//   ... on success: removeTemp.Cancel();
template <class F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F f) noexcept : f_(std::move(f)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) f_();
  }

  // The function will not run.
  void Cancel() noexcept { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace base
