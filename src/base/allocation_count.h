// For tests that show a path allocates nothing: replaces the global
// operator new with one that counts the allocations of the calling thread
// while counting is on. Include it in exactly one source file of a test
// executable (the replacement is program-wide).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace base::allocation_count {

inline thread_local bool counting = false;
inline thread_local std::size_t allocations = 0;

// The allocations this thread makes while running `f`.
template <class F>
std::size_t during(F&& f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations;
}

}  // namespace base::allocation_count

// GCC takes the pairing of this new with free for a mismatch once both are
// inlined into a caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (base::allocation_count::counting) ++base::allocation_count::allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
