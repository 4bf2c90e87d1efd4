// A small parameter set of every kind, with two persistent fields, for the
// framework's own tests.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "plugin_framework/core/params.h"

namespace plugin_framework::testing {

inline constexpr Variant SHAPES[] = {{"SINE", "sine"}, {"SAW", "saw"}, {"SQUARE", "square"}};

class FakeParams : public Params {
 public:
  BoolParam bypass = BoolParam("Bypass", false).make_bypass();
  FloatParam gain{"Gain", 0.25f, {-1.0f, 1.0f}};
  IntParam voices{"Voices", 8, {2, 10}};
  BoolParam sync{"Sync", false};
  EnumParam shape{"Shape", SHAPES, 1};
  Fields fields{{"seed", "42"}, {"preset", "\"Init\""}};
  Fields applied;  // what the last deserialize_fields got

  std::vector<ParamEntry> param_map() override {
    return {{"bypass", &bypass, ""}, {"gain", &gain, ""}, {"voices", &voices, ""}, {"sync", &sync, ""},
            {"shape", &shape, ""}};
  }
  Fields serialize_fields() const override { return fields; }
  void deserialize_fields(const Fields& given) override { applied = given; }
};

}  // namespace plugin_framework::testing
