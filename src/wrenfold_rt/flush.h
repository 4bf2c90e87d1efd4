// The processor's flush-to-zero and denormals-are-zero modes of the calling
// thread, so that a thread rendering for another can take over its denormal
// handling.
#pragma once

#include <cstdint>

namespace wrenfold_rt {

// The calling thread's flush bits: on x86 the MXCSR bits 0x8040
// (flush-to-zero, denormals-are-zero), on Arm64 FPCR.FZ; 0 elsewhere.
std::uint32_t flush_mode() noexcept;

// Every flush bit this processor has: 0 where it has none.
std::uint32_t flush_bits() noexcept;

// Sets the calling thread's flush bits to those of `mode` (as flush_mode
// gives them), keeping every other mode bit.
void set_flush_mode(std::uint32_t mode) noexcept;

}  // namespace wrenfold_rt
