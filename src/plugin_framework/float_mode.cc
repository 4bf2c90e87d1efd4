/*
 * Switches the thread to flushing denormals through the wrenfold_rt calls, holding the earlier
 * mode for the destructor to restore.
 */
#include "plugin_framework/float_mode.h"

#include "wrenfold_rt/flush.h"

namespace plugin_framework {

ScopedFlushToZero::ScopedFlushToZero() : saved_(wrenfold_rt::flush_mode()) {
  wrenfold_rt::set_flush_mode(wrenfold_rt::flush_bits());
}

ScopedFlushToZero::~ScopedFlushToZero() { wrenfold_rt::set_flush_mode(static_cast<std::uint32_t>(saved_)); }

bool ScopedFlushToZero::active() {
  const std::uint32_t bits = wrenfold_rt::flush_bits();
  // Without the zero test, zero bits would equal a zero mode and report flushing.
  return bits != 0 && wrenfold_rt::flush_mode() == bits;
}

}  // namespace plugin_framework
