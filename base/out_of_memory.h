// Allocation failures as error values. An exception that leaves a thread, or
// the command line's action, ends the process without its failure record;
// these turn std::bad_alloc into an ordinary error where that would happen.
#pragma once

#include <expected>
#include <new>

#include "base/error.h"

namespace base {

// An allocation that failed (std::bad_alloc), as the error every action and
// every worker thread turns it into instead of ending the process.
Error OutOfMemory();

// Runs fn, which returns a Result, turning an allocation failure inside it
// into OutOfMemory(): for thread and action boundaries, where an exception
// would otherwise end the process without its failure record.
template <class F>
auto CatchOutOfMemory(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return std::unexpected(OutOfMemory());
  }
}

}  // namespace base
