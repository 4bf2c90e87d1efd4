#include "plugin_framework/float_mode.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace plugin_framework {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// MXCSR: flush-to-zero (results) and denormals-are-zero (inputs).
constexpr std::uint64_t kFlushBits = 0x8040;
std::uint64_t read_mode() { return _mm_getcsr(); }
void write_mode(std::uint64_t mode) { _mm_setcsr(static_cast<unsigned>(mode)); }
#elif defined(__aarch64__)
// FPCR.FZ.
constexpr std::uint64_t kFlushBits = 1ull << 24;
std::uint64_t read_mode() {
  std::uint64_t mode;
  asm volatile("mrs %0, fpcr" : "=r"(mode));
  return mode;
}
void write_mode(std::uint64_t mode) { asm volatile("msr fpcr, %0" : : "r"(mode)); }
#else
constexpr std::uint64_t kFlushBits = 0;
std::uint64_t read_mode() { return 0; }
void write_mode(std::uint64_t) {}
#endif

}  // namespace

ScopedFlushToZero::ScopedFlushToZero() : saved_(read_mode()) { write_mode(saved_ | kFlushBits); }

ScopedFlushToZero::~ScopedFlushToZero() { write_mode(saved_); }

bool ScopedFlushToZero::active() { return kFlushBits != 0 && (read_mode() & kFlushBits) == kFlushBits; }

}  // namespace plugin_framework
