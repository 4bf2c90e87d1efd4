// What the processor offers beyond the build's baseline instructions.
#pragma once

namespace base {

#if defined(__x86_64__)
// Whether the processor runs AVX2 instructions; asked once, then remembered.
bool has_avx2() noexcept;
// Whether the processor runs AVX-512 Foundation instructions (and the
// system saves their registers); asked once, then remembered.
bool has_avx512f() noexcept;
#endif

}  // namespace base
