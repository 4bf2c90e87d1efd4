// How the editor reads and changes the parameter behind a face control,
// whatever its kind (a float, a switch or a choice): its normalized value,
// its default, its text for a value, and a change as a host-visible gesture
// (begin, set, end) through a GUI context, the setter. In the editor the
// setter is always the `Watched` wrapper, so that DRIVE and AUTO GAIN
// changes are noticed. Window thread only; nothing here locks.
#pragma once

#include <string>

#include "plugin_framework/core/context.h"
#include "plugin_framework/core/param.h"

namespace zl58_plugin::editor {

class Operated {
 public:
  // The current normalized value, 0..1.
  virtual float value(const plugin_framework::Param& param) const = 0;
  // The default, normalized.
  virtual float default_value(const plugin_framework::Param& param) const = 0;
  // The parameter's text for a normalized value, with its unit.
  virtual std::string text(const plugin_framework::Param& param, float normalized) const = 0;
  virtual void begin(const plugin_framework::Param& param, plugin_framework::GuiContext& setter) const = 0;
  virtual void set(const plugin_framework::Param& param, plugin_framework::GuiContext& setter,
                   float normalized) const = 0;
  virtual void end(const plugin_framework::Param& param, plugin_framework::GuiContext& setter) const = 0;

 protected:
  ~Operated() = default;
};

// The operations for a parameter of the face's kinds (float, switch,
// choice); null for any other kind.
const Operated* operated_for(const plugin_framework::Param& param);

// A face control's parameter with its operations.
struct OperatedParam {
  const plugin_framework::Param* param = nullptr;
  const Operated* operations = nullptr;

  float value() const { return operations->value(*param); }
  float default_value() const { return operations->default_value(*param); }
  std::string text(float normalized) const { return operations->text(*param, normalized); }
  void begin(plugin_framework::GuiContext& setter) const { operations->begin(*param, setter); }
  void set(plugin_framework::GuiContext& setter, float normalized) const { operations->set(*param, setter, normalized); }
  void end(plugin_framework::GuiContext& setter) const { operations->end(*param, setter); }
};

}  // namespace zl58_plugin::editor
