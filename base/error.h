// Error values: an immutable chain of messages with kinds and typed details.
//
// An Error is cheap to copy (one shared pointer). Wrap() prefixes a message
// while keeping the cause findable, so callers can ask Is(err, Kind::...) or
// As<Detail>(err) without parsing text.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace base {

enum class Kind {
  Generic,
  NotFound,          // file or directory does not exist
  PermissionDenied,  // access refused by the system
  AlreadyExists,
  Cancelled,         // the operation's context was cancelled
  DeadlineExceeded,  // the operation's context ran out of time
  Network,           // transport failure: connection, name resolution, TLS, time-out
  Json,              // malformed or mistyped JSON
  NoSpace,           // disk full
  Busy,              // resource locked or in use by someone else
};

// A typed payload that can ride on an error (for example an integrity record).
// Detail types derive from this so that As<T>() can find them.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  explicit Error(std::string message, Kind kind = Kind::Generic);

  // Builds an error whose text is given by the detail, carrying it for As<T>().
  static Error WithDetail(std::string message, Kind kind, std::shared_ptr<const ErrorDetail> detail,
                          std::optional<Error> cause = std::nullopt);

  const std::string& text() const { return node_->text; }
  Kind kind() const { return node_->kind; }
  std::optional<Error> cause() const { return node_->cause ? std::optional<Error>(Error(node_->cause)) : std::nullopt; }
  const ErrorDetail* detail() const { return node_->detail.get(); }

  // Marks a transport error as a time-out (networks errors that can tell).
  bool timeout() const { return node_->timeout; }
  Error asTimeout() const;

 private:
  struct Node {
    std::string text;
    Kind kind = Kind::Generic;
    bool timeout = false;
    std::shared_ptr<const Node> cause;
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// A value or the error that prevented it. Result<> (void) is the outcome of
// an operation that yields nothing; it is deliberately not called Status,
// which names the engine's read of the installed state.
//
// It is a std::expected<T, Error> in everything but name, except that a
// returned Result cannot be dropped silently: a caller that has nothing to do
// with a failure says so with IgnoreError(), naming why. Monadic calls keep
// the type: and_then's function returns a Result (or a std::expected with the
// same error type), transform's yields the new value.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using value_type = T;
  using Base::Base;
  Result() = default;
  // A plain std::expected of the same kind (what the standard's own monadic
  // members return) becomes a Result.
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}

  template <class F>
  auto and_then(F&& f) & {
    return AndThen(*this, std::forward<F>(f));
  }
  template <class F>
  auto and_then(F&& f) const& {
    return AndThen(*this, std::forward<F>(f));
  }
  template <class F>
  auto and_then(F&& f) && {
    return AndThen(std::move(*this), std::forward<F>(f));
  }

  template <class F>
  auto transform(F&& f) & {
    return Transform(*this, std::forward<F>(f));
  }
  template <class F>
  auto transform(F&& f) const& {
    return Transform(*this, std::forward<F>(f));
  }
  template <class F>
  auto transform(F&& f) && {
    return Transform(std::move(*this), std::forward<F>(f));
  }

  // A Result equals a value when it holds one equal to it. (Defined here so
  // that `value == result` does not find two equally good candidates in the
  // base class's operators.)
  template <class U>
    requires(!std::is_void_v<T> && !std::is_base_of_v<Base, U> && !std::is_same_v<U, std::unexpected<Error>>)
  friend bool operator==(const Result& r, const U& v) {
    return r.has_value() && static_cast<bool>(*r == v);
  }

  // or_else's function maps the error to a Result<T> (a recovery or another
  // error).
  template <class F>
  Result or_else(F&& f) const& {
    if (this->has_value()) return *this;
    return Result(std::invoke(std::forward<F>(f), this->error()));
  }
  template <class F>
  Result or_else(F&& f) && {
    if (this->has_value()) return std::move(*this);
    return Result(std::invoke(std::forward<F>(f), std::move(*this).error()));
  }

 private:
  // Calls f with the held value (nothing for Result<>), forwarding the
  // value category of self.
  template <class Self, class F>
  static decltype(auto) CallWithValue(Self&& self, F&& f) {
    if constexpr (std::is_void_v<T>) {
      return std::invoke(std::forward<F>(f));
    } else {
      return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
    }
  }

  template <class Self, class F>
  static auto AndThen(Self&& self, F&& f) {
    using R = std::remove_cvref_t<decltype(CallWithValue(std::forward<Self>(self), std::forward<F>(f)))>;
    using U = typename R::value_type;
    static_assert(std::is_same_v<typename R::error_type, Error>, "and_then's function must return a Result");
    if (!self.has_value()) return Result<U>(std::unexpect, std::forward<Self>(self).error());
    return Result<U>(CallWithValue(std::forward<Self>(self), std::forward<F>(f)));
  }

  template <class Self, class F>
  static auto Transform(Self&& self, F&& f) {
    using U = std::remove_cv_t<decltype(CallWithValue(std::forward<Self>(self), std::forward<F>(f)))>;
    if (!self.has_value()) return Result<U>(std::unexpect, std::forward<Self>(self).error());
    if constexpr (std::is_void_v<U>) {
      CallWithValue(std::forward<Self>(self), std::forward<F>(f));
      return Result<U>();
    } else {
      return Result<U>(std::in_place, CallWithValue(std::forward<Self>(self), std::forward<F>(f)));
    }
  }
};

// Drops a result on purpose. `why` names the reason a failure here changes
// nothing (best-effort cleanup, a second attempt that follows, an error that
// has already been reported); it is there for the reader.
template <class T>
inline void IgnoreError(const Result<T>& result, std::string_view why) {
  static_cast<void>(result);
  static_cast<void>(why);
}

inline std::unexpected<Error> Fail(std::string message, Kind kind = Kind::Generic) {
  return std::unexpected(Error(std::move(message), kind));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// Propagation: evaluates an expression yielding a Result; when it holds an
// error, returns that error from the enclosing function (which must return a
// Result of any type); otherwise the expression's value is the held value
// (nothing for Result<>):
//
//   auto manifest = TRY(Verify(envelope, key));
//   TRY(replace(temp, target));
//
// A GNU statement expression (g++ and clang), so that the value can be used
// in place. Each use names its temporary after __COUNTER__, so that a TRY
// inside another's expression does not hide the outer one's.
#define TRY(...) BASE_TRY_WITH_(BASE_TRY_NAME_(__COUNTER__), __VA_ARGS__)
#define BASE_TRY_NAME_(n) BASE_TRY_CONCAT_(try_result_, n)
#define BASE_TRY_CONCAT_(a, b) a##b
#define BASE_TRY_WITH_(name, ...)                            \
  ({                                                         \
    auto&& name = (__VA_ARGS__);                             \
    if (!name) return ::base::Fail(std::move(name).error()); \
    *std::move(name);                                        \
  })

// "prefix: cause", keeping the cause (and its kind) reachable.
Error Wrap(std::string_view prefix, const Error& cause);
// "text" with an explicit cause that is not repeated in the text.
Error WrapAs(std::string text, const Error& cause, Kind kind = Kind::Generic);

// True when the error or anything it wraps has this kind.
bool Is(const Error& err, Kind kind);

// The first detail of type T in the chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (std::optional<Error> e = err; e; e = e->cause()) {
    if (auto* d = dynamic_cast<const T*>(e->detail())) return d;
  }
  return nullptr;
}

// Disk-full errors read "not enough space on the disk (<the system's text>)"
// on every platform: the launcher window recognises them by these words.
inline constexpr std::string_view kNotEnoughSpace = "not enough space";

// Errors from the C library and the Windows API, mapped to kinds in one place.
Error FromErrno(int err, std::string_view what = {});
#ifdef _WIN32
Error FromWin32(unsigned long code, std::string_view what = {});
// The message text of a Windows error code, from `module`'s message table
// (an HMODULE) or else the system's, without the final line break and full
// stop; empty when there is none.
std::string Win32Message(unsigned long code, void* module = nullptr);
#endif

// Go-style quoting of a text: double quotes, with escapes for quotes,
// backslashes, control characters and invalid UTF-8.
std::string Quote(std::string_view s);

}  // namespace base
