// Durations in the ticks of a Mach timebase (macOS), computed on any platform.
#pragma once

#include <chrono>
#include <cstdint>

namespace wrenfold_rt::mach_time {

// `duration` in ticks of the timebase numer/denom (nanoseconds × denom ÷
// numer, exact), saturated to the largest u64; negative durations give 0.
// `numer` must not be 0.
std::uint64_t ticks(std::chrono::nanoseconds duration, std::uint32_t numer, std::uint32_t denom);

// The same, saturated to the largest u32, as thread policies take them.
std::uint32_t ticks32(std::chrono::nanoseconds duration, std::uint32_t numer, std::uint32_t denom);

// The deadline `duration` after `start` (both in ticks), saturated.
std::uint64_t deadline(std::uint64_t start, std::chrono::nanoseconds duration, std::uint32_t numer,
                       std::uint32_t denom);

}  // namespace wrenfold_rt::mach_time
