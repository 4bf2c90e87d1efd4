/*
 * Turns the instrument's parameters into values an agent can read, and turns what an agent sends
 * back into normalized floats. table() pairs each row of constants with an adapter that agentic()
 * makes for the parameter's kind; an Entry derives its shape from that adapter, and reading,
 * parsing, the schema and the error data follow from the shape. parse() only checks and converts:
 * a change is made by set_once(), through a GUI context. The adapters refer to the parameters
 * without owning them, so the parameter set must outlive the entries.
 */
#include "zl58_plugin/core/agent/values.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/check.h"
#include "base/index.h"
#include "base/unicode.h"
#include "plugin_framework/core/context.h"
#include "plugin_framework/core/param.h"
#include "zl58_plugin/core/params/params.h"

namespace zl58_plugin::agent::values {

using nlohmann::ordered_json;

namespace {

// ---- the adapters

// What every kind does alike.
class FrameworkAgentic : public Agentic {
 public:
  explicit FrameworkAgentic(const plugin_framework::Param& param) : param_(param) {}

  float normalized() const override { return param_.normalized(); }
  std::string text(float normalized) const override { return param_.normalized_to_string(normalized, true); }
  std::string host_name() const override { return param_.name(); }
  void set_once(plugin_framework::GuiContext& context, float normalized) const override {
    // Begin, set and end make one complete gesture, which a host can record as a single edit. The
    // order matters: the value must fall inside the open gesture, and each begin needs its end.
    context.begin_set_parameter(param_);
    context.set_parameter_normalized(param_, normalized);
    context.end_set_parameter(param_);
  }

 protected:
  const plugin_framework::Param& param_;
};

// Holds the parameter a second time under its own type, since the range and the default are
// reached through the concrete class; both references name the same object. The other kinds do
// likewise.
class FloatAgentic final : public FrameworkAgentic {
 public:
  explicit FloatAgentic(const plugin_framework::FloatParam& param) : FrameworkAgentic(param), float_(param) {}

  float default_normalized() const override { return float_.preview_normalized(float_.default_value()); }
  // Summed in 32 bits, where the value lives: LEVEL's 0 dB then reads back
  // as 0 rather than as the normalized value's rounding (0.0000007 dB,
  // which six decimals would show).
  double plain_of(float normalized) const override {
    const plugin_framework::FloatRange& range = float_.range();
    // A straight line from min to max: over a range of -20 to 20, 0.75 gives 0.75 * 40 - 20 = 10.
    // The input is held to 0 to 1 first, so a stray normalized value cannot go past either end.
    return range.clamp(std::clamp(normalized, 0.0f, 1.0f) * (range.max - range.min) + range.min);
  }
  float normalized_of(double plain) const override {
    // Narrowing a double beyond the float's range is undefined; the range
    // clamps it anyway.
    constexpr double top = std::numeric_limits<float>::max();
    // An infinity becomes the largest float of its sign before the cast; NaN is passed on as it is
    // and left to the range.
    return float_.range().normalize(static_cast<float>(std::isnan(plain) ? plain : std::clamp(plain, -top, top)));
  }
  std::string unit_text() const override { return float_.unit(); }

 private:
  const plugin_framework::FloatParam& float_;
};

class IntAgentic final : public FrameworkAgentic {
 public:
  explicit IntAgentic(const plugin_framework::IntParam& param) : FrameworkAgentic(param), int_(param) {}

  float default_normalized() const override { return int_.preview_normalized(int_.default_value()); }
  double plain_of(float normalized) const override { return int_.preview_plain(normalized); }
  float normalized_of(double plain) const override {
    // NaN counts as 0, and halves round away from zero, so 2.5 becomes 3.
    const double whole = std::isnan(plain) ? 0.0 : std::round(plain);
    return int_.preview_normalized(std::clamp<double>(whole, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
  }
  std::string unit_text() const override { return int_.unit(); }
  bool is_integer() const override { return true; }

 private:
  const plugin_framework::IntParam& int_;
};

class BoolAgentic final : public FrameworkAgentic {
 public:
  explicit BoolAgentic(const plugin_framework::BoolParam& param) : FrameworkAgentic(param), bool_(param) {}

  float default_normalized() const override { return bool_.default_value() ? 1.0f : 0.0f; }
  double plain_of(float normalized) const override { return normalized > 0.5f ? 1.0 : 0.0; }
  // A plain value from one half up is on (NaN is off).
  float normalized_of(double plain) const override { return plain >= 0.5 ? 1.0f : 0.0f; }
  std::string unit_text() const override { return {}; }
  bool is_switch() const override { return true; }

 private:
  const plugin_framework::BoolParam& bool_;
};

class EnumAgentic final : public FrameworkAgentic {
 public:
  explicit EnumAgentic(const plugin_framework::EnumParam& param) : FrameworkAgentic(param), enum_(param) {}

  float default_normalized() const override {
    return enum_.preview_normalized(static_cast<double>(enum_.default_index()));
  }
  double plain_of(float normalized) const override { return enum_.preview_plain(normalized); }
  // Truncated toward zero; negatives and NaN are the first position, and
  // anything past the last is the last.
  float normalized_of(double plain) const override {
    const std::size_t index = base::saturating_index(plain, enum_.variants().size() - 1);
    return enum_.preview_normalized(static_cast<double>(index));
  }
  std::string unit_text() const override { return {}; }
  // Names and ids are filled side by side, so an index found in either list means the same
  // position; parse() relies on this. Returning a value at all is also what makes Entry::shape()
  // treat the parameter as a selector.
  std::optional<Positions> choices() const override {
    Positions positions;
    for (const auto& variant : enum_.variants()) {
      positions.names.emplace_back(variant.name);
      positions.ids.emplace_back(variant.id);
    }
    return positions;
  }

 private:
  const plugin_framework::EnumParam& enum_;
};

// ---- the table

struct Row {
  std::string_view id;
  std::string_view label;
  std::string_view section;
  // Marks a value counted in cents: shape() fixes its range and unit itself, and typed() also
  // takes "off" for 0. One row has it.
  bool cents = false;
};

// The order here is the order of table() and ids(). Ids and labels do not always agree: "double"
// is DETUNE, "doubled" is DOUBLE and "spread" is WIDTH. The size is written out, so one row too
// many does not compile, while one too few leaves an empty row at the end; change it together with
// the rows. The strip's MODE has no row.
constexpr std::array<Row, 50> ROWS = {{
    {"vco1_frequency", "VCO 1 FREQUENCY", "VCO 1"},
    {"vco1_fine", "VCO 1 FINE", "VCO 1"},
    {"vco1_modulation", "VCO 1 MODULATION", "VCO 1"},
    {"vco1_source", "VCO 1 MODULATION SOURCE", "VCO 1"},
    {"vco1_pulse_width", "VCO 1 PULSE WIDTH", "VCO 1"},
    {"vco2_frequency", "VCO 2 FREQUENCY", "VCO 2"},
    {"vco2_fine", "VCO 2 FINE", "VCO 2"},
    {"vco2_modulation", "VCO 2 MODULATION", "VCO 2"},
    {"vco2_source", "VCO 2 MODULATION SOURCE", "VCO 2"},
    {"vco2_pulse_width", "VCO 2 PULSE WIDTH", "VCO 2"},
    {"sync", "SYNC", "VCO 2"},
    {"vcf_frequency", "VCF FREQUENCY", "VCF"},
    {"vcf_resonance", "VCF RESONANCE", "VCF"},
    {"vcf_modulation", "VCF MODULATION", "VCF"},
    {"vcf_source", "VCF MODULATION SOURCE", "VCF"},
    {"vcf_mode", "NOTCH", "VCF"},
    {"vcf_bandpass", "BP (band-pass)", "VCF"},
    {"mixer_vco1", "MIXER VCO 1", "MIXER"},
    {"mixer_vco2", "MIXER VCO 2", "MIXER"},
    {"mixer_ext", "MIXER EXT", "MIXER"},
    {"env1_attack", "ENV 1 ATTACK", "ENV 1"},
    {"env1_decay", "ENV 1 DECAY", "ENV 1"},
    {"env1_sustain", "ENV 1 SUSTAIN", "ENV 1"},
    {"env2_attack", "ENV 2 ATTACK", "ENV 2"},
    {"env2_decay", "ENV 2 DECAY", "ENV 2"},
    {"env2_sustain", "ENV 2 SUSTAIN", "ENV 2"},
    {"lfo_rate", "LFO (rate)", "LFO"},
    {"vca", "VCA (ENV 1 or ON)", "VCA"},
    {"note_priority", "NOTE PRIORITY", "KEYBOARD"},
    {"retrigger", "RETRIGGER", "KEYBOARD"},
    {"quality", "QUALITY", "QUALITY"},
    {"poly", "POLY", "STRIP: VOICES"},
    {"unison", "UNISON", "STRIP: VOICES"},
    {"voices", "VOICES", "STRIP: VOICES"},
    {"entropy", "ENTROPY", "STRIP: VOICES"},
    {"doubled", "DOUBLE (VOICES PLAYED AS)", "STRIP: STEREO"},
    {"placement", "SCATTER PLACEMENT", "STRIP: STEREO"},
    {"spread", "WIDTH", "STRIP: STEREO"},
    {"inner", "INNER", "STRIP: STEREO"},
    {"double", "DETUNE (DOUBLE)", "STRIP: STEREO", true},
    {"drive", "DRIVE", "STRIP: OUTPUT"},
    {"auto_gain", "AUTO GAIN", "STRIP: OUTPUT"},
    {"level", "LEVEL", "STRIP: OUTPUT"},
    {"lock", "LOCK (oscillators identical)", "NOT ON THE PANEL"},
    {"midi_bend_range", "MIDI BEND RANGE", "NOT ON THE PANEL"},
    {"bypass", "BYPASS (the host's)", "NOT ON THE PANEL"},
    {"pressure_mod", "PRESSURE TO MODULATION", "EXPRESSION"},
    {"pressure_filter", "PRESSURE TO CUTOFF", "EXPRESSION"},
    {"timbre_mod", "TIMBRE TO MODULATION", "EXPRESSION"},
    {"timbre_filter", "TIMBRE TO CUTOFF", "EXPRESSION"},
}};

// ---- numbers and texts

// Rounded to six decimals, halves away from zero: a 32-bit value read back
// shows as what was set (0.1, not 0.10000000149011612).
double six_decimals(double value) { return std::round(value * 1'000'000.0) / 1'000'000.0; }

// The shortest text that reads back as `value`, never with an exponent
// ("100", "0.5", "-1", "0.0000001").
std::string number_text(double value) {
  // Wide enough without an exponent: the largest double has 309 digits before the point, and the
  // smallest ones need fewer than 330 characters.
  std::array<char, 400> text;
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (error != std::errc()) return fmt::format("{}", value);
  return std::string(text.data(), end);
}

// A JSON value as compact JSON text, never failing on a bad string.
std::string compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  // The length is tested first: with a longer suffix the subtraction would wrap round and substr()
  // would throw.
  return text.size() >= suffix.size() &&
         plugin_framework::equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string replaced_minus_signs(std::string_view text) {
  static constexpr std::string_view MINUS_SIGN = "\u2212";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // U+2212 takes three bytes in UTF-8 and becomes the one-byte hyphen, so that sign followed by
    // "6 dB" turns into "-6 dB". Other characters are copied byte by byte and come through
    // unchanged.
    if (text.substr(at).starts_with(MINUS_SIGN)) {
      out += '-';
      at += MINUS_SIGN.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string not_a_value(const ordered_json& value) {
  // A client's JSON writer turns a number beyond the range of a double
  // (1e400) into null: the message says so, or it would read as nonsense.
  if (value.is_null()) {
    return "null is not a value it takes (a JSON client sends a number too large for a double, such as 1e400, as "
           "null)";
  }
  return fmt::format("{} is not a value it takes", compact(value));
}

// A switch's typed word: 1 on, 0 off, none when it is neither.
std::optional<double> switch_word(std::string_view text) {
  // Trimmed and lowered, so " ON " counts as "on". The digits are compared as words: "1" is on,
  // but "1.0" is neither.
  std::string word(base::unicode::trim(text));
  std::transform(word.begin(), word.end(), word.begin(), ascii_lower);
  for (std::string_view on : {"1", "on", "yes", "true"}) {
    if (word == on) return 1.0;
  }
  for (std::string_view off : {"0", "no", "off", "false"}) {
    if (word == off) return 0.0;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<const Agentic> agentic(const plugin_framework::Param& param) {
  using plugin_framework::ParamKind;
  // The kind alone decides the cast, and static_cast checks nothing at run time, so kind() must
  // agree with the object's real type.
  switch (param.kind()) {
    case ParamKind::Float:
      return std::make_shared<FloatAgentic>(static_cast<const plugin_framework::FloatParam&>(param));
    case ParamKind::Int:
      return std::make_shared<IntAgentic>(static_cast<const plugin_framework::IntParam&>(param));
    case ParamKind::Bool:
      return std::make_shared<BoolAgentic>(static_cast<const plugin_framework::BoolParam&>(param));
    case ParamKind::Enum:
      return std::make_shared<EnumAgentic>(static_cast<const plugin_framework::EnumParam&>(param));
  }
  BASE_CHECK(false, "unknown parameter kind");
  return nullptr;
}

// ---- Shape

const Shape::Range* Shape::range() const {
  // Null for a selector and a switch, which callers use as the test for a number. The pointer goes
  // into this Shape, so a caller must keep the Shape in a variable for as long as it uses the
  // range.
  if (const auto* number = std::get_if<Number>(&value)) return number;
  if (const auto* whole = std::get_if<Whole>(&value)) return whole;
  return nullptr;
}

std::string_view Shape::type() const {
  static constexpr std::array<std::string_view, 4> TYPES = {"number", "integer", "choice", "switch"};
  // The variant's index picks the word, so the array must keep the order of the variant's
  // alternatives: reordering one alone would mislabel the types without a compile error.
  return TYPES[value.index()];
}

std::string Shape::unit_word() const {
  const Range* r = range();
  if (r == nullptr) return {};
  // A unit of the parameter's own wins; the words below fill in where it has none. A range of -1
  // to 1 then gives "rotation, 0 at its detent", and one of 0 to 1 plain "rotation".
  if (!r->unit.empty()) return r->unit;
  if (std::holds_alternative<Whole>(value)) return "count";
  return r->min < 0.0 ? "rotation, 0 at its detent" : "rotation";
}

// ---- Entry

Shape Entry::shape() const {
  if (param->is_switch()) return {Shape::Switch{}};
  if (auto positions = param->choices()) return {Shape::Choices{std::move(positions->names)}};
  Shape::Range range;
  if (cents) {
    // Fixed here instead of asked of the parameter. Nothing converts afterwards: number() and
    // json_of() pass plain values straight through, so the parameter's own plain value must
    // already be in cents.
    range = {"cents", 0.0, 100.0};
  } else {
    // The ends come from mapping 0 and 1, rounded so that 32-bit noise does not show in messages.
    // The unit is trimmed, as number() puts its own space before it.
    range = {std::string(base::unicode::trim(param->unit_text())), six_decimals(param->plain_of(0.0f)),
             six_decimals(param->plain_of(1.0f))};
  }
  if (param->is_integer()) return {Shape::Whole{std::move(range)}};
  return {Shape::Number{std::move(range)}};
}

ordered_json Entry::json_of(float normalized) const {
  const Shape s = shape();
  if (std::holds_alternative<Shape::Switch>(s.value)) return normalized >= 0.5f;
  const double plain = param->plain_of(normalized);
  if (const auto* choices = std::get_if<Shape::Choices>(&s.value)) {
    // The limit is the count, not the last index as in EnumAgentic: a value past the end comes out
    // as the count and gives an empty name instead of a read beyond the list.
    const std::size_t index = base::saturating_index(plain, choices->names.size());
    return index < choices->names.size() ? choices->names[index] : std::string();
  }
  if (std::holds_alternative<Shape::Whole>(s.value)) {
    // Saturating, NaN as 0.
    constexpr double top = 0x1p63;  // the first double beyond the range
    const double whole = std::round(plain);
    if (std::isnan(whole)) return std::int64_t{0};
    // 2^63 itself does not fit, hence >= here, while -2^63 does, hence < in the next test. Casting
    // a double out of range would be undefined.
    if (whole >= top) return std::numeric_limits<std::int64_t>::max();
    if (whole < -top) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(whole);
  }
  return six_decimals(plain);
}

ordered_json Entry::read() const {
  // Read once, so "value" and "printed" describe the same moment even if the parameter moves
  // meanwhile.
  const float n = param->normalized();
  ordered_json out = ordered_json::object();
  out["id"] = id;
  out["label"] = label;
  out["value"] = json_of(n);
  out["printed"] = param->text(n);
  return out;
}

base::expected<float, std::string> Entry::number(double plain) const {
  const Shape s = shape();
  const Shape::Range* r = s.range();
  if (r == nullptr) return tl::unexpected(std::string("not a number"));
  // A millionth of the span, and at least 0.000001: over 0 to 100 it is 0.0001, so 100.00005
  // passes and is clamped to 100 below, while 100.001 is refused.
  const double tolerance = std::max(std::abs(r->max - r->min), 1.0) * 0.000001;
  // The first comparison is negated because NaN makes it false and so lands in the refusal. For
  // 120 cents the message reads "120 is outside 0 to 100 cents".
  if (!(plain <= r->max + tolerance) || !std::isfinite(plain) || plain < r->min - tolerance) {
    return tl::unexpected(fmt::format("{} is outside {} to {}{}", number_text(plain), number_text(r->min),
                                      number_text(r->max), r->unit.empty() ? "" : " " + r->unit));
  }
  // Only rounding noise is forgiven: 4.5 is refused, while 4.0000000001 passes and the adapter
  // rounds it to 4.
  if (std::holds_alternative<Shape::Whole>(s.value) && std::abs(plain - std::round(plain)) > 0.000000001) {
    return tl::unexpected(fmt::format("{} is not a whole number", number_text(plain)));
  }
  return param->normalized_of(std::clamp(plain, r->min, r->max));
}

base::expected<double, std::string> Entry::typed(std::string_view text) const {
  const Shape s = shape();
  const Shape::Range* r = s.range();
  const std::string unit = r != nullptr ? r->unit : std::string();
  const std::string minus_read = replaced_minus_signs(base::unicode::trim(text));
  // A view into minus_read, which must stay alive while t is shortened and read.
  std::string_view t = minus_read;
  if (cents) {
    if (plugin_framework::equal_ignoring_case(t, "off")) return 0.0;
    for (std::string_view suffix : {"cents", "cent", "\u00a2"}) {
      if (t.ends_with(suffix)) {
        t.remove_suffix(suffix.size());
        break;
      }
    }
  } else if (!unit.empty() && ends_with_ignoring_case(t, unit)) {
    t.remove_suffix(unit.size());
  }
  // Taking the unit off can leave a space: with the unit dB, "+3 dB" becomes "+3 ", then "+3",
  // then "3".
  t = base::unicode::trim(t);
  while (t.starts_with('+')) t.remove_prefix(1);
  if (const auto number = plugin_framework::parse_number(t)) return *number;
  return tl::unexpected(fmt::format("`{}` is not a number{}", text, unit.empty() ? "" : " of " + unit));
}

base::expected<float, ApiError> Entry::parse(const ordered_json& value) const {
  const Shape s = shape();
  const auto refuse = [&](const std::string& reason) {
    // Every refusal in parse() goes through here: the message names the label and id, and
    // describe() goes along as data, so the client gets the range or choices it needs to try
    // again.
    return tl::unexpected(ApiError::params(fmt::format("{} ({}): {}", label, id, reason)).with_data(describe()));
  };
  const auto checked = [&](base::expected<float, std::string> result) -> base::expected<float, ApiError> {
    if (!result) return refuse(result.error());
    return *result;
  };

  if (const auto* choices = std::get_if<Shape::Choices>(&s.value)) {
    // Even the number of an existing position is refused: a selector is set by name alone.
    if (value.is_number()) {
      return refuse(fmt::format("a selector takes its position's name, not a number ({}): {}", compact(value),
                                joined(choices->names)));
    }
    if (!value.is_string()) return refuse(not_a_value(value));
    const std::string& word = value.get_ref<const std::string&>();
    const std::string folded = normal_choice(word);
    const auto index_in = [&](const std::vector<std::string>& words) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (normal_choice(words[i]) == folded) return i;
      }
      return std::nullopt;
    };
    auto index = index_in(choices->names);
    if (!index) {
      // Ids are tried only when no name fits, and are asked of the adapter again because the Shape
      // keeps the names alone.
      if (const auto positions = param->choices()) index = index_in(positions->ids);
    }
    if (!index) return refuse(fmt::format("`{}` is not one of {}", word, joined(choices->names)));
    return param->normalized_of(static_cast<double>(*index));
  }

  if (std::holds_alternative<Shape::Switch>(s.value)) {
    if (value.is_boolean()) return param->normalized_of(value.get<bool>() ? 1.0 : 0.0);
    if (value.is_number()) {
      const double number = value.get<double>();
      // Exactly 0 or 1: 0.5 or 2 is refused rather than rounded.
      if (number == 0.0 || number == 1.0) return param->normalized_of(number);
      return refuse(not_a_value(value));
    }
    if (value.is_string()) {
      const std::string& word = value.get_ref<const std::string&>();
      if (const auto on = switch_word(word)) return param->normalized_of(*on);
      return refuse(fmt::format("`{}` is neither on nor off", word));
    }
    return refuse(not_a_value(value));
  }

  if (value.is_number()) return checked(number(value.get<double>()));
  if (value.is_string()) {
    const auto plain = typed(value.get_ref<const std::string&>());
    if (!plain) return refuse(plain.error());
    // Typed text meets the same range and whole-number checks as a JSON number.
    return checked(number(*plain));
  }
  return refuse(not_a_value(value));
}

ordered_json Entry::schema() const {
  const Shape s = shape();
  ordered_json out = ordered_json::object();
  if (std::holds_alternative<Shape::Switch>(s.value)) {
    // Text is allowed beside true and false, as parse() takes words such as "on".
    out["type"] = ordered_json::array({"boolean", "string"});
    out["description"] = fmt::format("{}: true (on) or false (off)", label);
  } else if (const auto* choices = std::get_if<Shape::Choices>(&s.value)) {
    out["type"] = "string";
    out["enum"] = choices->names;
    out["description"] = fmt::format("{}: {}", label, joined(choices->names));
  } else {
    const Shape::Range* r = s.range();
    // Text is allowed here too, so a value can be sent with its unit. The bounds stand only in the
    // description; number() enforces them.
    out["type"] = ordered_json::array({std::holds_alternative<Shape::Whole>(s.value) ? "integer" : "number", "string"});
    out["description"] =
        fmt::format("{}: {} to {} ({})", label, number_text(r->min), number_text(r->max), s.unit_word());
  }
  return out;
}

ordered_json Entry::describe() const {
  const Shape s = shape();
  const float n = param->normalized();
  ordered_json out = ordered_json::object();
  out["id"] = id;
  out["label"] = label;
  out["section"] = section;
  out["name"] = param->host_name();
  out["value"] = json_of(n);
  out["printed"] = param->text(n);
  // Goes through json_of() as the value does, so a client can compare the two directly.
  out["default"] = json_of(param->default_normalized());
  out["type"] = s.type();
  if (const Shape::Range* r = s.range()) {
    out["unit"] = s.unit_word();
    out["min"] = r->min;
    out["max"] = r->max;
  } else if (const auto* choices = std::get_if<Shape::Choices>(&s.value)) {
    out["choices"] = choices->names;
  }
  return out;
}

// ---- the table

std::vector<Entry> table(const params::Zl58Params& params) {
  std::vector<Entry> entries;
  entries.reserve(ROWS.size());
  for (const Row& row : ROWS) {
    const plugin_framework::Param* param = params.param(row.id);
    BASE_CHECK(param != nullptr, "an agent-visible parameter is missing from the parameter set");
    entries.push_back({row.id, row.label, row.section, agentic(*param), row.cents});
  }
  return entries;
}

// The set is not consulted: the ids come from the constants, and the views stay valid for the
// whole run.
std::vector<std::string_view> ids(const params::Zl58Params&) {
  std::vector<std::string_view> out;
  out.reserve(ROWS.size());
  for (const Row& row : ROWS) out.push_back(row.id);
  return out;
}

const Entry* find(const std::vector<Entry>& entries, std::string_view text) {
  const std::string_view key = base::unicode::trim(text);
  // Exact ids are tried through the whole table first, so a looser match in an earlier row cannot
  // take the place of an exact id further down. The pointer returned goes into the caller's vector
  // and holds only while that vector is unchanged.
  for (const Entry& entry : entries) {
    if (entry.id == key) return &entry;
  }
  for (const Entry& entry : entries) {
    using plugin_framework::equal_ignoring_case;
    if (equal_ignoring_case(entry.id, key) || equal_ignoring_case(entry.label, key) ||
        equal_ignoring_case(entry.param->host_name(), key)) {
      return &entry;
    }
  }
  return nullptr;
}

std::string normal_choice(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = base::unicode::next(text, at);
    // Spaces, hyphens and underscores do not count, so "Band-Pass", "band pass" and "BANDPASS" all
    // become "bandpass". Other signs, such as a comma, stay and must match.
    if (c == U' ' || c == U'-' || c == U'_') continue;
    // One character at a time: no context rules between characters.
    out += base::unicode::to_lower(text.substr(start, at - start));
  }
  return out;
}

}  // namespace zl58_plugin::agent::values
