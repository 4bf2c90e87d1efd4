// From a learn map's target index to a parameter, and from a 7-bit
// controller value to that parameter's normalized value. Everything here only
// reads atomics: the audio thread calls it for every learned controller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "plugin_framework/core/param.h"

namespace wrenfold_learn {

// A learnable parameter.
class Target {
 public:
  virtual ~Target() = default;

  // The framework's parameter, for the host setter.
  virtual plugin_framework::Param& ptr() const = 0;
  // The normalized value a 7-bit controller value gives (values over 127
  // count as 127): the controller's range is cut into equal bands, one per
  // position of the parameter.
  virtual float normalized_for(unsigned value) const = 0;
  // Whether the parameter already has the value `normalized` gives, compared
  // in the parameter's own units.
  virtual bool at(float normalized) const = 0;
  // The number of distinct positions; none for a continuous parameter.
  virtual std::optional<std::uint32_t> positions() const = 0;
};

// Implemented by a parameter set: the learnable parameter of a target index.
class LearnTargets {
 public:
  virtual ~LearnTargets() = default;
  virtual const Target* target(std::size_t index) const = 0;
};

// The learn target of any framework parameter. A continuous parameter takes
// value / 127; a parameter with s steps takes position
// min(value × (s + 1) / 128, s), so a switch turns on at 64 and a three-way
// selector changes at 43 and 86.
class ParamTarget final : public Target {
 public:
  explicit ParamTarget(plugin_framework::Param& param) : param_(&param) {}

  plugin_framework::Param& ptr() const override { return *param_; }
  float normalized_for(unsigned value) const override;
  bool at(float normalized) const override;
  std::optional<std::uint32_t> positions() const override;

 private:
  plugin_framework::Param* param_;
};

}  // namespace wrenfold_learn
