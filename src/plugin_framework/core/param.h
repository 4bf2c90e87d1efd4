// The framework's parameters: what a host automates. Each parameter has a
// display name, a plain value in its own units and a normalized value 0..1,
// both held in atomics so that the host's threads, the audio thread and the
// editor read and write them without locks. Text conversions turn values into
// the words a host shows and read typed text back.
//
// A parameter set is built once and then shared; nothing but the atomic
// values changes afterwards. Moving a parameter is only for building one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"

namespace plugin_framework {

// The four kinds of parameter, with the tags hosts and the learn map use.
enum class ParamKind : std::uint8_t { Float = 0, Int = 1, Bool = 2, Enum = 3 };

// The operations common to every parameter kind; this is what the host side
// of the framework and the learn map work with.
class Param {
 public:
  virtual ~Param() = default;
  Param& operator=(const Param&) = delete;

  ParamKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  // Text written after the number (with its own leading space), or empty.
  const std::string& unit() const { return unit_; }
  // Whether this is the host's bypass control.
  bool is_bypass() const { return bypass_; }

  // The normalized value 0..1 the host sees.
  float normalized() const { return normalized_.load(std::memory_order_relaxed); }
  float default_normalized() const { return preview_normalized(default_plain()); }
  // The number of steps between the first and the last position (positions
  // minus one); none for a continuous parameter.
  virtual std::optional<std::uint32_t> step_count() const = 0;

  // Sets the value as the host's automation would: the normalized value is
  // clamped to 0..1 and snapped to the steps. A NaN changes nothing.
  virtual void set_normalized(float normalized) = 0;

  // The plain value as a number: a float widened, an integer, a variant
  // index, or 0 / 1 for a boolean.
  virtual double plain() const = 0;
  virtual double default_plain() const = 0;
  // The plain value that a normalized value would give, snapped to the steps.
  virtual double preview_plain(float normalized) const = 0;
  // The normalized value of a plain value (clamped into the range).
  virtual float preview_normalized(double plain) const = 0;

  // The text a host shows for a normalized value.
  virtual std::string normalized_to_string(float normalized, bool include_unit) const = 0;
  // Reads text typed for this parameter; none when it cannot be read.
  virtual std::optional<float> string_to_normalized(std::string_view text) const = 0;

 protected:
  Param(ParamKind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
  Param(Param&& other) noexcept;

  void store_normalized(float normalized) { normalized_.store(normalized, std::memory_order_relaxed); }

  ParamKind kind_;
  std::string name_;
  std::string unit_;
  bool bypass_ = false;

 private:
  std::atomic<float> normalized_{0.0f};
};

// A linear range of plain values.
struct FloatRange {
  float min = 0.0f;
  float max = 1.0f;

  // The value limited to min..max (NaN stays NaN).
  float clamp(float value) const;
  float normalize(float plain) const;
  float unnormalize(float normalized) const;
};

using ValueToText = std::function<std::string(float plain)>;
// Gives the plain value of a trimmed text, or none when it is not one.
using TextToValue = std::function<std::optional<float>(std::string_view text)>;

// A 32-bit float value in a linear range.
class FloatParam final : public Param {
 public:
  FloatParam(std::string name, float default_value, FloatRange range);
  FloatParam(FloatParam&& other) noexcept;

  FloatParam with_unit(std::string unit) &&;
  FloatParam with_value_to_string(ValueToText value_to_text) &&;
  FloatParam with_string_to_value(TextToValue text_to_value) &&;

  float value() const { return value_.load(std::memory_order_relaxed); }
  // Sets the plain value, clamped into the range; NaN changes nothing.
  void set_value(float plain);
  float default_value() const { return default_; }
  const FloatRange& range() const { return range_; }

  std::optional<std::uint32_t> step_count() const override { return std::nullopt; }
  void set_normalized(float normalized) override;
  double plain() const override { return value(); }
  double default_plain() const override { return default_; }
  double preview_plain(float normalized) const override;
  float preview_normalized(double plain) const override;
  std::string normalized_to_string(float normalized, bool include_unit) const override;
  std::optional<float> string_to_normalized(std::string_view text) const override;

 private:
  std::atomic<float> value_;
  float default_;
  FloatRange range_;
  ValueToText value_to_text_;
  TextToValue text_to_value_;
};

// An inclusive range of 32-bit integers.
struct IntRange {
  std::int32_t min = 0;
  std::int32_t max = 1;
};

// A 32-bit signed integer value; one step per integer of its range.
class IntParam final : public Param {
 public:
  IntParam(std::string name, std::int32_t default_value, IntRange range);
  IntParam(IntParam&& other) noexcept;

  IntParam with_unit(std::string unit) &&;

  std::int32_t value() const { return value_.load(std::memory_order_relaxed); }
  // Sets the value, clamped into the range.
  void set_value(std::int32_t value);
  std::int32_t default_value() const { return default_; }
  const IntRange& range() const { return range_; }

  std::optional<std::uint32_t> step_count() const override;
  void set_normalized(float normalized) override;
  double plain() const override { return value(); }
  double default_plain() const override { return default_; }
  double preview_plain(float normalized) const override;
  float preview_normalized(double plain) const override;
  std::string normalized_to_string(float normalized, bool include_unit) const override;
  std::optional<float> string_to_normalized(std::string_view text) const override;

 private:
  std::int32_t index_of(float normalized) const;

  std::atomic<std::int32_t> value_;
  std::int32_t default_;
  IntRange range_;
};

// A switch. Shows "On" or "Off"; reads "on" and "true" in any letter case as
// on and every other text as off.
class BoolParam final : public Param {
 public:
  BoolParam(std::string name, bool default_value);
  BoolParam(BoolParam&& other) noexcept;

  // Makes this the host's bypass control.
  BoolParam make_bypass() &&;

  bool value() const { return value_.load(std::memory_order_relaxed); }
  void set_value(bool value);
  bool default_value() const { return default_; }

  std::optional<std::uint32_t> step_count() const override { return 1; }
  void set_normalized(float normalized) override;
  double plain() const override { return value() ? 1.0 : 0.0; }
  double default_plain() const override { return default_ ? 1.0 : 0.0; }
  double preview_plain(float normalized) const override { return normalized > 0.5f ? 1.0 : 0.0; }
  float preview_normalized(double plain) const override { return plain > 0.5 ? 1.0f : 0.0f; }
  std::string normalized_to_string(float normalized, bool include_unit) const override;
  std::optional<float> string_to_normalized(std::string_view text) const override;

 private:
  std::atomic<bool> value_;
  bool default_;
};

// One choice of an enumerated parameter: the word hosts and the panel show,
// and the stable lower-case id that saved states and agents use.
struct Variant {
  std::string_view name;
  std::string_view id;
};

// An index into a fixed list of variants (the list must outlive the
// parameter; it is normally a constant table).
class EnumParam final : public Param {
 public:
  EnumParam(std::string name, std::span<const Variant> variants, std::size_t default_index);
  EnumParam(EnumParam&& other) noexcept;

  std::size_t index() const { return index_.load(std::memory_order_relaxed); }
  // Sets the index, limited to the last variant.
  void set_index(std::size_t index);
  std::size_t default_index() const { return default_; }
  std::span<const Variant> variants() const { return variants_; }
  const Variant& variant() const { return variants_[index()]; }

  std::optional<std::uint32_t> step_count() const override;
  void set_normalized(float normalized) override;
  double plain() const override { return static_cast<double>(index()); }
  double default_plain() const override { return static_cast<double>(default_); }
  double preview_plain(float normalized) const override { return static_cast<double>(index_of(normalized)); }
  float preview_normalized(double plain) const override;
  // The variant's display word (an enumeration has no unit).
  std::string normalized_to_string(float normalized, bool include_unit) const override;
  // The display word of a variant, trimmed, in any letter case.
  std::optional<float> string_to_normalized(std::string_view text) const override;

 private:
  std::size_t index_of(float normalized) const;

  std::atomic<std::size_t> index_;
  std::size_t default_;
  std::span<const Variant> variants_;
};

// Text helpers shared by the parameter kinds and by parameters with their own
// conversions.

// `text` without ASCII white space at either end.
using base::trim;

// Equal texts when ASCII letters are compared without case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// A whole text as a finite number: decimal or exponent notation with an
// optional sign; "nan", "inf" and anything with other characters give none.
std::optional<double> parse_number(std::string_view text);

// `value` rounded to `decimals` places and printed with exactly that many
// digits after the point; a value that rounds to zero has no minus sign.
std::string fixed(double value, int decimals);

// A value-to-text conversion that prints `decimals` places (see `fixed`).
ValueToText rounded(int decimals);

}  // namespace plugin_framework
