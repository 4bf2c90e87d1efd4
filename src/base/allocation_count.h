// For tests that show a path allocates nothing: replaces every form of the
// global operator new (plain, array, nothrow, aligned) with one that counts
// the allocations of the calling thread while counting is on. Where the C
// library allows it (glibc, no sanitizer owning malloc) it also replaces the
// C allocation functions, so allocations inside C libraries count too.
// Under a sanitizer, whose runtime owns operator new and malloc (clang links
// its own definitions statically), it counts through the runtime's
// allocation hook instead, which sees both.
// Include it in exactly one source file of a test executable (the
// replacement is program-wide).
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "base/sanitizer.h"

#if BASE_SANITIZED
// The sanitizer runtimes' allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_allocation)(const volatile void*, std::size_t),
                                                        void (*on_release)(const volatile void*));
#endif

namespace base::allocation_count {

inline thread_local bool counting = false;
inline thread_local std::size_t allocations = 0;
// Set while operator new calls malloc, so that one allocation counts once.
inline thread_local bool in_new = false;

// The allocations this thread makes while running `f`.
template <class F>
std::size_t during(F&& f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations;
}

#if defined(__GLIBC__) || BASE_SANITIZED
// Whether malloc and its kin are counted too.
inline constexpr bool COUNTS_MALLOC = true;
#else
inline constexpr bool COUNTS_MALLOC = false;
#endif

namespace detail {

inline void count() noexcept {
  if (counting) ++allocations;
}

// Storage for one operator new, counted once; null when there is none.
inline void* take(std::size_t size, std::size_t alignment) noexcept {
  count();
  in_new = true;
  void* p = nullptr;
  if (alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    p = std::malloc(size == 0 ? 1 : size);
  } else if (::posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) {
    p = nullptr;
  }
  in_new = false;
  return p;
}

inline void* take_or_throw(std::size_t size, std::size_t alignment) {
  if (void* p = take(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace detail
}  // namespace base::allocation_count

#if BASE_SANITIZED
namespace base::allocation_count::detail {
inline void on_allocation(const volatile void*, std::size_t) noexcept { count(); }
inline void on_release(const volatile void*) noexcept {}
[[maybe_unused]] inline const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release);
}  // namespace base::allocation_count::detail
#else
// GCC takes the pairing of this new with free for a mismatch once both are
// inlined into a caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) { return base::allocation_count::detail::take_or_throw(size, 0); }
void* operator new[](std::size_t size) { return base::allocation_count::detail::take_or_throw(size, 0); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return base::allocation_count::detail::take(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return base::allocation_count::detail::take(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return base::allocation_count::detail::take_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return base::allocation_count::detail::take_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return base::allocation_count::detail::take(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return base::allocation_count::detail::take(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif  // BASE_SANITIZED

#if defined(__GLIBC__) && !BASE_SANITIZED
// glibc lets a program replace its allocator, and every library of the
// process, glibc's own functions included, then calls the replacement. These
// count and hand over to glibc's allocator under its own names, so free and
// the rest stay glibc's.
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* p, std::size_t size) noexcept;
void* __libc_memalign(std::size_t alignment, std::size_t size) noexcept;
void* __libc_valloc(std::size_t size) noexcept;
void* __libc_pvalloc(std::size_t size) noexcept;

inline void count_c_allocation() noexcept {
  if (!base::allocation_count::in_new) base::allocation_count::detail::count();
}
void* malloc(std::size_t size) noexcept {
  count_c_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
  count_c_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept {
  count_c_allocation();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) noexcept {
  count_c_allocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  count_c_allocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  count_c_allocation();
  // The alignment must be a power of two and a multiple of sizeof(void*).
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t size) noexcept {
  count_c_allocation();
  return __libc_valloc(size);
}
void* pvalloc(std::size_t size) noexcept {
  count_c_allocation();
  return __libc_pvalloc(size);
}
}
#endif
