// What the processor offers beyond the build's baseline instructions.
#pragma once

namespace base {

#if defined(__x86_64__)
// Whether the processor runs AVX2 instructions; asked once, then remembered.
bool has_avx2() noexcept;
#endif

}  // namespace base
