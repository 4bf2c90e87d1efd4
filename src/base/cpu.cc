#include "base/cpu.h"

namespace base {

#if defined(__x86_64__)
bool has_avx2() noexcept {
  static const bool yes = [] {
    __builtin_cpu_init();  // also safe before static constructors have run
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}

bool has_avx512f() noexcept {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return yes;
}
#endif

}  // namespace base
