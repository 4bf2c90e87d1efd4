#include "zl58_plugin/editor/operated.h"

namespace zl58_plugin::editor {
namespace {

using plugin_framework::GuiContext;
using plugin_framework::Param;
using plugin_framework::ParamKind;

// One implementation a kind; the kinds differ in their default and text.
template <ParamKind K>
class Of final : public Operated {
 public:
  float value(const Param& param) const override { return param.normalized(); }
  float default_value(const Param& param) const override {
    if constexpr (K == ParamKind::Bool) {
      return param.default_plain() > 0.5 ? 1.0f : 0.0f;
    } else {
      // A float's default plain value through its range; a choice's
      // default index over the last index.
      return param.preview_normalized(param.default_plain());
    }
  }
  std::string text(const Param& param, float normalized) const override {
    if constexpr (K == ParamKind::Bool) {
      // The switches carry no formatter of their own.
      return normalized > 0.5f ? "On" : "Off";
    } else {
      // A float's formatting with its unit; a choice's name at the nearest
      // index.
      return param.normalized_to_string(normalized, true);
    }
  }
  void begin(const Param& param, GuiContext& setter) const override { setter.begin_set_parameter(param); }
  void set(const Param& param, GuiContext& setter, float normalized) const override {
    setter.set_parameter_normalized(param, normalized);
  }
  void end(const Param& param, GuiContext& setter) const override { setter.end_set_parameter(param); }
};

const Of<ParamKind::Float> FLOAT;
const Of<ParamKind::Bool> SWITCH;
const Of<ParamKind::Enum> CHOICE;

}  // namespace

const Operated* operated_for(const Param& param) {
  switch (param.kind()) {
    case ParamKind::Float: return &FLOAT;
    case ParamKind::Bool: return &SWITCH;
    case ParamKind::Enum: return &CHOICE;
    case ParamKind::Int: return nullptr;
  }
  return nullptr;
}

}  // namespace zl58_plugin::editor
