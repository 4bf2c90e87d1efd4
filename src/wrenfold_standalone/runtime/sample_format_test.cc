/*
 * Checks the conversion of a float sample into ten sample formats against a table of exact
 * expected values. A row holds one input and a result per format, and the type of a result field
 * selects the Sample specialisation that expect_converts calls, so no separate list of types is
 * needed there. Two further tests pin the silence constants and the step from a run-time
 * SampleFormat to its C++ type.
 */
#include "wrenfold_standalone/runtime/sample_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <type_traits>

namespace wrenfold_standalone::runtime {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();

// One input and what each of the ten formats makes of it.
struct Row {
  float in;
  std::int8_t i8;
  std::int16_t i16;
  std::int32_t i32;
  std::int64_t i64;
  std::uint8_t u8;
  std::uint16_t u16;
  std::uint32_t u32;
  std::uint64_t u64;
  float f32;
  double f64;
};

constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// For finite inputs an integer result here is the input times 2^(bits - 1), cut to a whole number
// and held at the ends of the type: 0.1 in I8 is 12.8, so 12, and 1.0 is 128, held at 127. The
// unsigned result is the signed one of the same width plus that factor: 12 + 128 = 140, and -128 +
// 128 = 0. F32 and F64 keep finite inputs beyond 1, such as 1.5 and -3.
const Row ROWS[] = {
    {1.0f, 127, 32767, I32_MAX, I64_MAX, 255, 65535, U32_MAX, U64_MAX, 1.0f, 1.0},
    {-1.0f, -128, -32768, I32_MIN, I64_MIN, 0, 0, 0, 0, -1.0f, -1.0},
    {0.0f, 0, 0, 0, 0, 128, 32768, 2147483648u, 9223372036854775808u, 0.0f, 0.0},
    {-0.5f, -64, -16384, -1073741824, -4611686018427387904, 64, 16384, 1073741824u, 4611686018427387904u, -0.5f,
     -0.5},
    // Truncation, not rounding.
    {0.99999f, 127, 32767, 2147462144, 9223279677878042624, 255, 65535, 4294945792u, 18446651714732818432u, 0.99999f,
     static_cast<double>(0.99999f)},
    // The largest float below 1: its I32 product, 2147483520, is the largest
    // below 2^31 and does not saturate.
    {0.99999994f, 127, 32767, 2147483520, 9223371487098961920, 255, 65535, 4294967168u, 18446743523953737728u,
     0.99999994f, static_cast<double>(0.99999994f)},
    {1.5f, 127, 32767, I32_MAX, I64_MAX, 255, 65535, U32_MAX, U64_MAX, 1.5f, 1.5},
    {-3.0f, -128, -32768, I32_MIN, I64_MIN, 0, 0, 0, 0, -3.0f, -3.0},
    // F64 is the exact widening of the 32-bit value, not the 64-bit 0.1.
    {0.1f, 12, 3276, 214748368, 922337217429372928, 140, 36044, 2362232016u, 10145709254284148736u, 0.1f,
     0.100000001490116119384765625},
    // Non-finite values are silence, never the largest value.
    {INF, 0, 0, 0, 0, 128, 32768, 2147483648u, 9223372036854775808u, 0.0f, 0.0},
    {-INF, 0, 0, 0, 0, 128, 32768, 2147483648u, 9223372036854775808u, 0.0f, 0.0},
    {NOT_A_NUMBER, 0, 0, 0, 0, 128, 32768, 2147483648u, 9223372036854775808u, 0.0f, 0.0},
};

// T is deduced from the expected value, so a field declared with another type would test another
// format.
template <typename T>
void expect_converts(float in, T expected) {
  const T got = Sample<T>::convert(in);
  if constexpr (std::is_floating_point_v<T>) {
    EXPECT_EQ(got, expected) << name(Sample<T>::FORMAT) << " of " << in;  // exact, and never NaN
  } else {
    // The unary plus widens the 8-bit types to int, so a mismatch prints as a number and not as a
    // character.
    EXPECT_EQ(+got, +expected) << name(Sample<T>::FORMAT) << " of " << in;
  }
}

TEST(SampleFormat, ConvertsEachFormatAsTheTableSays) {
  for (const Row& row : ROWS) {
    expect_converts(row.in, row.i8);
    expect_converts(row.in, row.i16);
    expect_converts(row.in, row.i32);
    expect_converts(row.in, row.i64);
    expect_converts(row.in, row.u8);
    expect_converts(row.in, row.u16);
    expect_converts(row.in, row.u32);
    expect_converts(row.in, row.u64);
    expect_converts(row.in, row.f32);
    expect_converts(row.in, row.f64);
  }
}

// SILENCE has to agree with the table's results for 0.0. For an unsigned format that is the
// middle, 128 of 256 for U8, because 0 is the result for -1.0 there.
TEST(SampleFormat, SilenceIsZeroOrTheUnsignedMiddle) {
  EXPECT_EQ(Sample<std::int16_t>::SILENCE, 0);
  EXPECT_EQ(Sample<std::uint8_t>::SILENCE, 128);
  EXPECT_EQ(Sample<std::uint16_t>::SILENCE, 32768);
  EXPECT_EQ(Sample<std::uint32_t>::SILENCE, 2147483648u);
  EXPECT_EQ(Sample<std::uint64_t>::SILENCE, 9223372036854775808u);
  EXPECT_EQ(Sample<double>::SILENCE, 0.0);
}

TEST(SampleFormat, EachFormatReachesItsOwnSampleType) {
  for (SampleFormat format : {SampleFormat::I8, SampleFormat::I16, SampleFormat::I32, SampleFormat::I64,
                              SampleFormat::U8, SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
                              SampleFormat::F32, SampleFormat::F64}) {
    // The callback uses the pointer for its type alone and reads nothing through it. The FORMAT of
    // the type it is given must lead back to the format passed in, so a dispatch to the wrong type
    // shows up as a mismatch.
    const SampleFormat reached =
        with_sample_type(format, [](auto* type) { return Sample<std::remove_pointer_t<decltype(type)>>::FORMAT; });
    EXPECT_EQ(reached, format) << name(format);
  }
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
