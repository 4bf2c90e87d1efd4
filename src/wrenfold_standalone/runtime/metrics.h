// The runtime's live counters and the control thread's flags, shared by the
// control thread, the audio callbacks and the application handle.
#pragma once

#include <atomic>
#include <cstdint>

namespace wrenfold_standalone::runtime {

// Every field is an atomic written without a lock; readers accept values
// from slightly different moments.
struct Metrics {
  std::atomic<std::uint64_t> xruns{0};  // audio disturbances
  std::atomic<std::uint64_t> input_overflows{0};
  std::atomic<std::uint64_t> output_frames{0};  // delivered since start
  std::atomic<std::uint32_t> actual_sample_rate{0};  // 0 while no stream runs
  std::atomic<std::uint32_t> actual_buffer_frames{0};  // of the latest callback
  // Raised by the streams' error callbacks; the control thread reads and
  // clears it in one exchange.
  std::atomic<bool> stream_failed{false};
  std::atomic<bool> stop{false};   // shut-down asks the control loop to end
  std::atomic<bool> ready{false};  // the control thread has started up
  std::atomic<bool> dirty{false};  // the session changed and is to be stored
};

}  // namespace wrenfold_standalone::runtime
