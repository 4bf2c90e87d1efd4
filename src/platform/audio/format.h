// The ten sample formats an audio stream may carry, and the dispatch from a
// format to its C++ sample type, so that one routine written over the type
// serves every format.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace platform::audio {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8" … "F64".
std::string_view name(SampleFormat format);

// The format whose samples have type T; only the ten sample types have one.
template <typename T>
inline constexpr SampleFormat format_of = [] {
  if constexpr (std::is_same_v<T, std::int8_t>) return SampleFormat::I8;
  else if constexpr (std::is_same_v<T, std::int16_t>) return SampleFormat::I16;
  else if constexpr (std::is_same_v<T, std::int32_t>) return SampleFormat::I32;
  else if constexpr (std::is_same_v<T, std::int64_t>) return SampleFormat::I64;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return SampleFormat::U8;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return SampleFormat::U16;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return SampleFormat::U32;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return SampleFormat::U64;
  else if constexpr (std::is_same_v<T, float>) return SampleFormat::F32;
  else {
    static_assert(std::is_same_v<T, double>, "not a sample type");
    return SampleFormat::F64;
  }
}();

// Bytes of one sample.
constexpr std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: break;
  }
  return 8;
}

// Calls `f` with a value of type T* (a null pointer, only its type
// matters) for the sample type T of `format`.
template <typename F>
decltype(auto) with_sample_type(SampleFormat format, F&& f) {
  switch (format) {
    case SampleFormat::I8: return f(static_cast<std::int8_t*>(nullptr));
    case SampleFormat::I16: return f(static_cast<std::int16_t*>(nullptr));
    case SampleFormat::I32: return f(static_cast<std::int32_t*>(nullptr));
    case SampleFormat::I64: return f(static_cast<std::int64_t*>(nullptr));
    case SampleFormat::U8: return f(static_cast<std::uint8_t*>(nullptr));
    case SampleFormat::U16: return f(static_cast<std::uint16_t*>(nullptr));
    case SampleFormat::U32: return f(static_cast<std::uint32_t*>(nullptr));
    case SampleFormat::U64: return f(static_cast<std::uint64_t*>(nullptr));
    case SampleFormat::F32: return f(static_cast<float*>(nullptr));
    case SampleFormat::F64: break;
  }
  return f(static_cast<double*>(nullptr));
}

}  // namespace platform::audio
