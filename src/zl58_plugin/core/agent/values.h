// The parameters as agents see them: a fixed table of 50 rows in the panel's
// order, each with its id, the label the panel prints and its section, and
// the values in the units the panel's tip prints (a knob's rotation, a
// selector's position name, a switch as true or false, the strip's %, cents,
// dB and counts) instead of the framework's normalized 0-to-1 values.
//
// Nothing here changes a parameter: reading, validating and describing only.
// Setting is the caller's, through Agentic::set_once with the GUI context.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <variant>
#include <vector>

#include "zl58_plugin/core/agent/agent.h"

namespace plugin_framework {
class GuiContext;
class Param;
}  // namespace plugin_framework

namespace zl58_plugin::params {
class Zl58Params;
}

namespace zl58_plugin::agent::values {

// An enumerated parameter's positions: the names agents read (capitals, panel
// order) and the ids they may write instead, in the same order.
struct Positions {
  std::vector<std::string> names;
  std::vector<std::string> ids;
};

// One parameter, whatever its framework kind. Every operation reads the live
// parameter; only set_once changes it, through the host's GUI context.
class Agentic {
 public:
  virtual ~Agentic() = default;

  virtual float normalized() const = 0;
  virtual float default_normalized() const = 0;
  // The framework's display text of `normalized`, unit included.
  virtual std::string text(float normalized) const = 0;
  virtual double plain_of(float normalized) const = 0;
  virtual float normalized_of(double plain) const = 0;
  // The name hosts show.
  virtual std::string host_name() const = 0;
  // The framework's unit text as it is held (" dB", with its blank).
  virtual std::string unit_text() const = 0;
  virtual std::optional<Positions> choices() const { return std::nullopt; }
  virtual bool is_switch() const { return false; }
  virtual bool is_integer() const { return false; }
  // One whole gesture: begin, set `normalized`, end.
  virtual void set_once(plugin_framework::GuiContext& context, float normalized) const = 0;
};

// The adapter of a framework parameter, chosen by its kind. The parameter
// must outlive the adapter.
std::shared_ptr<const Agentic> agentic(const plugin_framework::Param& param);

// The kinds of value an entry takes (see Shape).
namespace shape {
struct Range {
  std::string unit;  // trimmed; may be empty
  double min = 0.0;
  double max = 0.0;
};
struct Number : Range {};  // a JSON floating number
struct Whole : Range {};   // a JSON integer
struct Choices {           // a JSON string: a position's name
  std::vector<std::string> names;
};
struct Switch {};  // a JSON boolean
}  // namespace shape

// The kind of value an entry takes.
struct Shape {
  using Range = shape::Range;
  using Number = shape::Number;
  using Whole = shape::Whole;
  using Choices = shape::Choices;
  using Switch = shape::Switch;

  std::variant<Number, Whole, Choices, Switch> value;

  // The range of a Number or a Whole; null otherwise.
  const Range* range() const;
  // "number", "integer", "choice" or "switch".
  std::string_view type() const;
  // A range's word for its unit: the unit, else "count" for a Whole, else
  // "rotation, 0 at its detent" below 0, else "rotation". Empty otherwise.
  std::string unit_word() const;
};

// One row of the table. It borrows the parameter set it was built over,
// which must outlive it.
struct Entry {
  std::string_view id;       // the key of saved states, presets and MIDI learn
  std::string_view label;    // as the panel prints it
  std::string_view section;  // the panel section (or pseudo-section)
  std::shared_ptr<const Agentic> param;
  bool cents = false;  // DETUNE: its 0-to-100 plain value shown as cents

  Shape shape() const;
  // The agent's JSON value of a normalized value.
  nlohmann::ordered_json json_of(float normalized) const;
  // {"id", "label", "value", "printed"} of the current value.
  nlohmann::ordered_json read() const;
  // The normalized value of a plain value in this entry's units (cents for
  // DETUNE), or the reason it is refused: outside the range by more than a
  // millionth of it, not finite, or not whole where whole numbers are taken.
  base::expected<float, std::string> number(double plain) const;
  // The number a typed text stands for: trimmed, a minus sign (U+2212) read
  // as "-", the unit (or DETUNE's "cents", "cent", "¢") taken off its end,
  // leading plus signs dropped; "off" is 0 cents. The refusal names the
  // text as it was sent.
  base::expected<double, std::string> typed(std::string_view text) const;
  // The normalized value of an agent's JSON value. Every refusal has code
  // INVALID_PARAMS, the message "<label> (<id>): <reason>" and this entry's
  // describe() as data.
  base::expected<float, ApiError> parse(const nlohmann::ordered_json& value) const;
  // The JSON schema of the values parse takes.
  nlohmann::ordered_json schema() const;
  // Everything an agent needs to know of the parameter: id, label, section,
  // host name, value, printed value, default, type, and the unit word and
  // bounds of a range or the names of a selector.
  nlohmann::ordered_json describe() const;
};

// The 50 rows in panel order over `params`, built afresh.
std::vector<Entry> table(const params::Zl58Params& params);

// The 50 ids in table order.
std::vector<std::string_view> ids(const params::Zl58Params& params);

// The entry `text` names: after trimming white space, an exact id first;
// else the first row whose id, label or host name equals it with ASCII
// letters compared without case. Null when none does.
const Entry* find(const std::vector<Entry>& entries, std::string_view text);

// A position word folded for comparison: blanks, hyphens and low lines
// dropped, everything else in lower case (other white space stays).
std::string normal_choice(std::string_view text);

}  // namespace zl58_plugin::agent::values
