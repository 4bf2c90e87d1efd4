// The ten sample formats an output device may ask for, as one template over
// the sample type: its silence value and the conversion of the processor's
// 32-bit float samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "platform/audio/format.h"

namespace wrenfold_standalone::runtime {

// The device library's formats: the stream builders pick one by its type.
using platform::audio::name;
using platform::audio::SampleFormat;
using platform::audio::with_sample_type;

// Sample<T> for T one of int8_t … int64_t, uint8_t … uint64_t, float and
// double: FORMAT, SILENCE and convert. A non-finite input becomes SILENCE;
// integers take s × 2^(bits−1), computed in 32-bit float, truncated toward
// zero and saturated, and the unsigned formats are their signed twin with
// the top bit inverted (so their silence is the middle value).
template <typename T>
struct Sample;

namespace detail {

template <typename S>
S saturate(float scaled) {
  // 2^(bits-1) is exact in float; every float at or above it saturates,
  // and so does every float at or below its negative.
  constexpr float top = static_cast<float>(std::numeric_limits<S>::max()) + 1.0f;
  if (scaled >= top) return std::numeric_limits<S>::max();
  if (scaled <= -top) return std::numeric_limits<S>::min();
  return static_cast<S>(scaled);  // truncates toward zero
}

template <typename S>
S to_signed(float s) {
  if (!std::isfinite(s)) return 0;
  constexpr float scale = static_cast<float>(std::numeric_limits<S>::max()) + 1.0f;
  return saturate<S>(s * scale);
}

template <typename S, SampleFormat F>
struct SignedSample {
  static constexpr SampleFormat FORMAT = F;
  static constexpr S SILENCE = 0;
  static S convert(float s) { return to_signed<S>(s); }
};

template <typename U, SampleFormat F>
struct UnsignedSample {
  using S = std::make_signed_t<U>;
  static constexpr SampleFormat FORMAT = F;
  static constexpr U TOP_BIT = U{1} << (std::numeric_limits<U>::digits - 1);
  static constexpr U SILENCE = TOP_BIT;
  static U convert(float s) { return static_cast<U>(static_cast<U>(to_signed<S>(s)) ^ TOP_BIT); }
};

}  // namespace detail

template <>
struct Sample<std::int8_t> : detail::SignedSample<std::int8_t, SampleFormat::I8> {};
template <>
struct Sample<std::int16_t> : detail::SignedSample<std::int16_t, SampleFormat::I16> {};
template <>
struct Sample<std::int32_t> : detail::SignedSample<std::int32_t, SampleFormat::I32> {};
template <>
struct Sample<std::int64_t> : detail::SignedSample<std::int64_t, SampleFormat::I64> {};
template <>
struct Sample<std::uint8_t> : detail::UnsignedSample<std::uint8_t, SampleFormat::U8> {};
template <>
struct Sample<std::uint16_t> : detail::UnsignedSample<std::uint16_t, SampleFormat::U16> {};
template <>
struct Sample<std::uint32_t> : detail::UnsignedSample<std::uint32_t, SampleFormat::U32> {};
template <>
struct Sample<std::uint64_t> : detail::UnsignedSample<std::uint64_t, SampleFormat::U64> {};

template <>
struct Sample<float> {
  static constexpr SampleFormat FORMAT = SampleFormat::F32;
  static constexpr float SILENCE = 0.0f;
  static float convert(float s) { return std::isfinite(s) ? s : SILENCE; }
};

template <>
struct Sample<double> {
  static constexpr SampleFormat FORMAT = SampleFormat::F64;
  static constexpr double SILENCE = 0.0;
  // The exact widening of the 32-bit value.
  static double convert(float s) { return std::isfinite(s) ? static_cast<double>(s) : SILENCE; }
};

// A captured sample of type T as a 32-bit float: integers scaled by
// 2^−(bits−1) (unsigned ones first moved to their signed twin by flipping the
// top bit; 32- and 64-bit ones rounded to float first), floats rounded to 32
// bits; a value that is not finite becomes 0.
template <typename T>
float input_sample(T s) {
  float value = 0.0f;
  if constexpr (std::is_floating_point_v<T>) {
    value = static_cast<float>(s);
  } else {
    using S = std::make_signed_t<T>;
    S as_signed;
    if constexpr (std::is_unsigned_v<T>) {
      as_signed = static_cast<S>(static_cast<T>(s ^ (T{1} << (std::numeric_limits<T>::digits - 1))));
    } else {
      as_signed = s;
    }
    constexpr float scale = 1.0f / (static_cast<float>(std::numeric_limits<S>::max()) + 1.0f);
    value = static_cast<float>(as_signed) * scale;
  }
  return std::isfinite(value) ? value : 0.0f;
}

}  // namespace wrenfold_standalone::runtime
