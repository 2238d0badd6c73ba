/*
 * Replaces global operator new and delete with malloc and free that track live bytes and their
 * peak, which the bench functions read.
 */
#include "bench/heap_counter.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t old = peak.load();
  // A failed exchange reloads old, so the loop ends once the peak is at least now.
  while (now > old && !peak.compare_exchange_weak(old, now)) {
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  // The size must be read before free, while the block is still valid.
  live.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace bench {
void ResetPeak() {
  base = live.load();
  peak = live.load();
}
// With 100 bytes live at the reset, rising to 150 then falling to 120, this gives 50.
std::size_t PeakSinceReset() { return peak.load() - base.load(); }
}  // namespace bench
