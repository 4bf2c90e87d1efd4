/*
 * Keeps every parameter as a plain value with a normalized 0..1 twin, and converts between these
 * and text for float, integer, boolean and enumerated parameters. Setters store the plain value
 * first and the normalized one after it. The stepped kinds find the step first, so their
 * normalized value lands on it, while the float kind keeps the position it was given. Previews and
 * text conversions use the same arithmetic but leave the parameter unchanged. The chained building
 * calls move the object each time, so they belong before anything holds its address or another
 * thread uses it.
 */
#include "plugin_framework/core/param.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "base/check.h"
#include "base/index.h"

namespace plugin_framework {
namespace {

// Folds ASCII letters only, whatever the locale; other bytes compare as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` without the unit at its end, when it ends with it.
std::string_view without_unit(std::string_view text, std::string_view unit) {
  // The match is exact, including case and any space in the unit: with the unit " Hz", "20 Hz"
  // leaves "20", but "20 hz" stays whole and fails as a number.
  if (!unit.empty() && text.ends_with(unit)) text.remove_suffix(unit.size());
  return text;
}

// A leading '+' is allowed as in ordinary number syntax; from_chars takes
// only '-'. A second sign after it is not.
std::optional<std::string_view> without_plus(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  return text;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  const auto digits = without_plus(text);
  if (!digits || digits->empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), value);
  // On overflow from_chars still moves `end` past all the digits, so this refuses trailing text
  // first, and a number that is merely too long goes on to saturate below.
  if (end != digits->data() + digits->size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    return digits->front() == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

// ---- text helpers

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<double> parse_number(std::string_view text) {
  const auto body = without_plus(text);
  if (!body || body->empty()) return std::nullopt;
  double value = 0.0;
  const char* const last = body->data() + body->size();
  const auto [end, ec] = std::from_chars(body->data(), last, value, std::chars_format::general);
  if (end != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent is a zero; too large is no usable number.
    const auto e = body->find_first_of("eE");
    // "1e-400" gives 0 here, while "1e400" gives no value.
    if (e != std::string_view::npos && e + 1 < body->size() && (*body)[e + 1] == '-') return 0.0;
    return std::nullopt;
  }
  // from_chars also accepts "inf" and "nan", which are refused here.
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string fixed(double value, int decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals);
  // Drops the sign of a value that rounds to zero: -0.04 with one decimal is formatted as "-0.0"
  // and returned as "0.0".
  if (text.starts_with('-') && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
  return text;
}

ValueToText rounded(int decimals) {
  return [decimals](float plain) { return fixed(plain, decimals); };
}

// ---- Param

Param::Param(Param&& other) noexcept
    : kind_(other.kind_),
      name_(std::move(other.name_)),
      unit_(std::move(other.unit_)),
      bypass_(other.bypass_),
      normalized_(other.normalized()) {}

// ---- FloatParam

float FloatRange::clamp(float value) const { return value < min ? min : (value > max ? max : value); }

float FloatRange::normalize(float plain) const {
  // A range of a single value would divide zero by zero; its normalized value is 0.
  if (!(max > min)) return 0.0f;
  const double n = (static_cast<double>(clamp(plain)) - min) / (static_cast<double>(max) - min);
  return static_cast<float>(std::clamp(n, 0.0, 1.0));
}

// Computed in double, so the span of a very wide range cannot overflow a float. The last clamp
// keeps rounding from stepping past an end.
float FloatRange::unnormalize(float normalized) const {
  const double n = std::clamp(static_cast<double>(normalized), 0.0, 1.0);
  return clamp(static_cast<float>(min + n * (static_cast<double>(max) - min)));
}

FloatParam::FloatParam(std::string name, float default_value, FloatRange range)
    : Param(ParamKind::Float, std::move(name)), value_(range.clamp(default_value)), default_(range.clamp(default_value)), range_(range) {
  // An infinite end could make normalize divide infinity by infinity. Equal ends are allowed.
  BASE_CHECK(range.min <= range.max && std::isfinite(range.min) && std::isfinite(range.max), "FloatParam range must be finite and ordered");
  store_normalized(range_.normalize(default_));
}

// Moving the base takes only the base's fields, so the rest of `other` can still be read after it.
// The plain and normalized values are read separately, so no setter may run on `other` meanwhile.
FloatParam::FloatParam(FloatParam&& other) noexcept
    : Param(std::move(other)),
      value_(other.value()),
      default_(other.default_),
      range_(other.range_),
      value_to_text_(std::move(other.value_to_text_)),
      text_to_value_(std::move(other.text_to_value_)) {}

// Callable only on a temporary or a moved object. The unit is set before the return because the
// returned object is built from this one by the move constructor.
FloatParam FloatParam::with_unit(std::string unit) && {
  unit_ = std::move(unit);
  return std::move(*this);
}

FloatParam FloatParam::with_value_to_string(ValueToText value_to_text) && {
  value_to_text_ = std::move(value_to_text);
  return std::move(*this);
}

FloatParam FloatParam::with_string_to_value(TextToValue text_to_value) && {
  text_to_value_ = std::move(text_to_value);
  return std::move(*this);
}

void FloatParam::set_value(float plain) {
  // A NaN compares false with both ends and would pass straight through the clamp.
  if (std::isnan(plain)) return;
  const float v = range_.clamp(plain);
  // Two separate stores: a reader on another thread can briefly see the new plain value beside the
  // old normalized one.
  value_.store(v, std::memory_order_relaxed);
  store_normalized(range_.normalize(v));
}

void FloatParam::set_normalized(float normalized) {
  if (std::isnan(normalized)) return;
  const float n = std::clamp(normalized, 0.0f, 1.0f);
  value_.store(range_.unnormalize(n), std::memory_order_relaxed);
  // Stores the clamped input itself rather than normalizing the plain value again, so the host
  // reads back what it sent without rounding drift.
  store_normalized(n);
}

double FloatParam::preview_plain(float normalized) const { return range_.unnormalize(normalized); }

float FloatParam::preview_normalized(double plain) const { return range_.normalize(static_cast<float>(plain)); }

std::string FloatParam::normalized_to_string(float normalized, bool include_unit) const {
  const float plain = range_.unnormalize(normalized);
  std::string text = value_to_text_ ? value_to_text_(plain) : fmt::format("{}", plain);
  // The unit follows a custom formatter's text as well, so a formatter must leave it out or it
  // appears twice.
  if (include_unit) text += unit_;
  return text;
}

std::optional<float> FloatParam::string_to_normalized(std::string_view text) const {
  const std::string_view trimmed = trim(text);
  std::optional<float> plain;
  if (text_to_value_) {
    // A custom parser receives the text with its unit still on; only the default path strips it.
    plain = text_to_value_(trimmed);
  } else if (const auto number = parse_number(without_unit(trimmed, unit_))) {
    // Clamped as a double before narrowing, since a number such as 1e300 does not fit a float; it
    // becomes the range's maximum.
    plain = static_cast<float>(std::clamp(*number, static_cast<double>(range_.min), static_cast<double>(range_.max)));
  }
  // A NaN or an infinity would reach the saved state and the engine.
  if (!plain || !std::isfinite(*plain)) return std::nullopt;
  return range_.normalize(*plain);
}

// ---- IntParam

IntParam::IntParam(std::string name, std::int32_t default_value, IntRange range)
    : Param(ParamKind::Int, std::move(name)),
      value_(std::clamp(default_value, range.min, range.max)),
      default_(std::clamp(default_value, range.min, range.max)),
      range_(range) {
  BASE_CHECK(range.min <= range.max, "IntParam range must be ordered");
  store_normalized(preview_normalized(default_));
}

IntParam::IntParam(IntParam&& other) noexcept
    : Param(std::move(other)), value_(other.value()), default_(other.default_), range_(other.range_) {}

IntParam IntParam::with_unit(std::string unit) && {
  unit_ = std::move(unit);
  return std::move(*this);
}

std::optional<std::uint32_t> IntParam::step_count() const {
  // Counts steps, not values: 2..10 has 8 steps and 9 values. The subtraction is done in 64 bits
  // because the full 32-bit range would overflow an int32.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(range_.max) - range_.min);
}

// Returns the plain value, not an offset from the minimum. For 2..10, 0.55 * 8 = 4.4 rounds to
// step 4, which is the value 6.
std::int32_t IntParam::index_of(float normalized) const {
  const double n = std::clamp(static_cast<double>(normalized), 0.0, 1.0);
  const double span = static_cast<double>(range_.max) - range_.min;
  return static_cast<std::int32_t>(range_.min + static_cast<std::int64_t>(base::saturating_index(std::round(n * span), *step_count())));
}

void IntParam::set_value(std::int32_t value) {
  const std::int32_t v = std::clamp(value, range_.min, range_.max);
  value_.store(v, std::memory_order_relaxed);
  store_normalized(preview_normalized(v));
}

void IntParam::set_normalized(float normalized) {
  if (std::isnan(normalized)) return;
  // Going through set_value snaps the normalized value too: for 2..10, 0.55 becomes 6 and is
  // stored as (6 - 2) / 8 = 0.5.
  set_value(index_of(normalized));
}

double IntParam::preview_plain(float normalized) const { return index_of(normalized); }

// Clamps but does not round: for 2..10 a plain 4.5 gives 0.3125, between two steps.
float IntParam::preview_normalized(double plain) const {
  if (range_.max == range_.min) return 0.0f;
  const double v = std::clamp(plain, static_cast<double>(range_.min), static_cast<double>(range_.max));
  return static_cast<float>((v - range_.min) / (static_cast<double>(range_.max) - range_.min));
}

std::string IntParam::normalized_to_string(float normalized, bool include_unit) const {
  std::string text = fmt::format("{}", index_of(normalized));
  if (include_unit) text += unit_;
  return text;
}

std::optional<float> IntParam::string_to_normalized(std::string_view text) const {
  const auto value = parse_integer(without_unit(trim(text), unit_));
  if (!value) return std::nullopt;
  // An oversized number has already saturated in parse_integer, so it ends at the nearer end of
  // the range. Text such as "4.5" is refused, because the parser stops at the point.
  return preview_normalized(static_cast<double>(std::clamp<std::int64_t>(*value, range_.min, range_.max)));
}

// ---- BoolParam

BoolParam::BoolParam(std::string name, bool default_value)
    : Param(ParamKind::Bool, std::move(name)), value_(default_value), default_(default_value) {
  store_normalized(default_value ? 1.0f : 0.0f);
}

BoolParam::BoolParam(BoolParam&& other) noexcept : Param(std::move(other)), value_(other.value()), default_(other.default_) {}

BoolParam BoolParam::make_bypass() && {
  bypass_ = true;
  return std::move(*this);
}

void BoolParam::set_value(bool value) {
  value_.store(value, std::memory_order_relaxed);
  store_normalized(value ? 1.0f : 0.0f);
}

void BoolParam::set_normalized(float normalized) {
  if (std::isnan(normalized)) return;
  // Exactly 0.5 is off. The stored normalized value becomes 0 or 1, so 0.7 reads back as 1.
  set_value(normalized > 0.5f);
}

std::string BoolParam::normalized_to_string(float normalized, bool) const { return normalized > 0.5f ? "On" : "Off"; }

std::optional<float> BoolParam::string_to_normalized(std::string_view text) const {
  const std::string_view t = trim(text);
  // Never refuses: text other than "on" or "true", even an empty one, means off.
  return equal_ignoring_case(t, "on") || equal_ignoring_case(t, "true") ? 1.0f : 0.0f;
}

// ---- EnumParam

EnumParam::EnumParam(std::string name, std::span<const Variant> variants, std::size_t default_index)
    : Param(ParamKind::Enum, std::move(name)), index_(0), default_(0), variants_(variants) {
  // Must come before size() - 1 is taken, which would wrap around for an empty list.
  BASE_CHECK(!variants.empty(), "EnumParam needs at least one variant");
  default_ = std::min(default_index, variants.size() - 1);
  index_.store(default_, std::memory_order_relaxed);
  store_normalized(preview_normalized(static_cast<double>(default_)));
}

EnumParam::EnumParam(EnumParam&& other) noexcept
    : Param(std::move(other)), index_(other.index()), default_(other.default_), variants_(other.variants_) {}

std::optional<std::uint32_t> EnumParam::step_count() const { return static_cast<std::uint32_t>(variants_.size() - 1); }

// The outer variants get half the width of the inner ones: with three, index 1 starts at 0.25 and
// index 2 at 0.75.
std::size_t EnumParam::index_of(float normalized) const {
  const std::size_t last = variants_.size() - 1;
  return base::saturating_index(std::round(static_cast<double>(normalized) * static_cast<double>(last)), last);
}

void EnumParam::set_index(std::size_t index) {
  const std::size_t i = std::min(index, variants_.size() - 1);
  index_.store(i, std::memory_order_relaxed);
  store_normalized(preview_normalized(static_cast<double>(i)));
}

void EnumParam::set_normalized(float normalized) {
  if (std::isnan(normalized)) return;
  set_index(index_of(normalized));
}

float EnumParam::preview_normalized(double plain) const {
  const std::size_t last = variants_.size() - 1;
  // A single variant has no steps, and dividing by `last` would be zero by zero.
  if (last == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(base::saturating_index(std::round(plain), last)) / static_cast<double>(last));
}

std::string EnumParam::normalized_to_string(float normalized, bool) const {
  return std::string(variants_[index_of(normalized)].name);
}

// Matches the same names that normalized_to_string returns, ignoring case. If two names differ
// only in case, the first wins; an unknown name is refused rather than mapped to a default.
std::optional<float> EnumParam::string_to_normalized(std::string_view text) const {
  const std::string_view t = trim(text);
  for (std::size_t i = 0; i < variants_.size(); ++i) {
    if (equal_ignoring_case(t, variants_[i].name)) return preview_normalized(static_cast<double>(i));
  }
  return std::nullopt;
}

}  // namespace plugin_framework
