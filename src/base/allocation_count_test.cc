// The allocation counter sees every way of allocating: each form of operator
// new once, and the C allocator, inside C libraries too. A test that claims a
// path allocates nothing is only as good as this.
#include "base/allocation_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace base::allocation_count {
namespace {

// Keeps the compiler from dropping an allocation whose storage nobody reads.
void* kept(void* p) {
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

struct alignas(64) CacheLine {
  float samples[16];
};

TEST(AllocationCount, EveryFormOfOperatorNewCountsOnce) {
  const std::align_val_t line{64};
  const struct {
    const char* form;
    std::function<void()> allocate_and_free;
  } cases[] = {
      {"new", [] { delete static_cast<int*>(kept(new int(1))); }},
      {"new[]", [] { delete[] static_cast<int*>(kept(new int[3]())); }},
      {"operator new", [] { ::operator delete(kept(::operator new(24))); }},
      {"nothrow", [] { delete static_cast<int*>(kept(new (std::nothrow) int(1))); }},
      {"nothrow new[]", [] { delete[] static_cast<int*>(kept(new (std::nothrow) int[3]())); }},
      {"aligned type", [] { delete static_cast<CacheLine*>(kept(new CacheLine{})); }},
      {"aligned type new[]", [] { delete[] static_cast<CacheLine*>(kept(new CacheLine[2])); }},
      {"aligned operator new", [&] { ::operator delete(kept(::operator new(100, line)), line); }},
      {"aligned nothrow", [&] { ::operator delete(kept(::operator new(100, line, std::nothrow)), line); }},
      {"aligned nothrow new[]", [&] { ::operator delete[](kept(::operator new[](100, line, std::nothrow)), line); }},
  };
  for (const auto& c : cases) EXPECT_EQ(during(c.allocate_and_free), 1u) << c.form;
}

// An aligned allocation planted in otherwise allocation-free work is found,
// as a test of the audio path would have to find it.
TEST(AllocationCount, AnAlignedAllocationAmongOtherWorkIsCounted) {
  float sum = 0.0f;
  std::unique_ptr<CacheLine> planted;
  const std::size_t counted = during([&] {
    for (int i = 0; i < 100; ++i) sum += static_cast<float>(i);
    planted = std::make_unique<CacheLine>();
    kept(planted.get());
  });
  EXPECT_EQ(counted, 1u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(planted.get()) % alignof(CacheLine), 0u);
  EXPECT_EQ(during([&] { sum *= 2.0f; }), 0u);
}

#if defined(__GLIBC__) && !BASE_SANITIZED
TEST(AllocationCount, TheCAllocatorCountsInsideCLibrariesToo) {
  const struct {
    const char* form;
    std::function<void()> allocate_and_free;
  } cases[] = {
      {"malloc", [] { std::free(kept(std::malloc(10))); }},
      {"calloc", [] { std::free(kept(std::calloc(3, 8))); }},
      {"realloc", [] { std::free(kept(std::realloc(nullptr, 10))); }},
      {"aligned_alloc", [] { std::free(kept(std::aligned_alloc(64, 128))); }},
      {"posix_memalign",
       [] {
         void* p = nullptr;
         EXPECT_EQ(::posix_memalign(&p, 64, 100), 0);
         std::free(kept(p));
       }},
      {"strdup", [] { std::free(kept(::strdup("inside the C library"))); }},
  };
  for (const auto& c : cases) EXPECT_EQ(during(c.allocate_and_free), 1u) << c.form;
}
#endif

}  // namespace
}  // namespace base::allocation_count
