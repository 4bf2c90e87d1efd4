/*
 * Gives access to the calling thread's floating-point control register through a per-architecture
 * read_mode and write_mode, masked by BITS. Where BITS is 0, the getters give 0 and the setter
 * does nothing.
 */
#include "wrenfold_rt/flush.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace wrenfold_rt {
namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr std::uint32_t BITS = 0x8040;
std::uint32_t read_mode() noexcept { return _mm_getcsr(); }
void write_mode(std::uint32_t mode) noexcept { _mm_setcsr(mode); }
#elif defined(__aarch64__)
constexpr std::uint32_t BITS = 1u << 24;
std::uint32_t read_mode() noexcept {
  std::uint64_t mode;
  asm volatile("mrs %0, fpcr" : "=r"(mode));
  return static_cast<std::uint32_t>(mode);
}
void write_mode(std::uint32_t mode) noexcept {
  std::uint64_t full;
  asm volatile("mrs %0, fpcr" : "=r"(full));
  // The upper half of the register is read again and kept, since mode carries only the low 32
  // bits.
  full = (full & ~std::uint64_t{0xffffffff}) | mode;
  asm volatile("msr fpcr, %0" : : "r"(full));
}
#else
constexpr std::uint32_t BITS = 0;
std::uint32_t read_mode() noexcept { return 0; }
void write_mode(std::uint32_t) noexcept {}
#endif

}  // namespace

std::uint32_t flush_mode() noexcept { return read_mode() & BITS; }

std::uint32_t flush_bits() noexcept { return BITS; }

void set_flush_mode(std::uint32_t mode) noexcept {
  // On x86, 0x1f80 with all bits requested becomes 0x9fc0, so rounding and exception masks
  // survive.
  if constexpr (BITS != 0) write_mode((read_mode() & ~BITS) | (mode & BITS));
}

}  // namespace wrenfold_rt
