#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_allocs{0};
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define FAB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAB_ASAN 1
#endif
#endif

#ifndef FAB_ASAN
// Counting replacement of the global allocation functions; g++ mistakes the free() in the matching
// delete for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace fabbench {

long Allocations() { return g_allocs.load(std::memory_order_relaxed); }

bool AllocationsCounted() {
#ifdef FAB_ASAN
  return false;
#else
  return true;
#endif
}

}  // namespace fabbench
