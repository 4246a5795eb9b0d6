#pragma once

// Counts every heap allocation of the benchmark program by replacing the
// global operator new. Include it from exactly one file of a program.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench_alloc {
inline std::atomic<std::size_t> count{0};
}  // namespace bench_alloc

// gcc pairs the inlined malloc and free across these replacements and warns
// about a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  bench_alloc::count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {
inline std::size_t allocations() { return bench_alloc::count.load(std::memory_order_relaxed); }
}  // namespace
