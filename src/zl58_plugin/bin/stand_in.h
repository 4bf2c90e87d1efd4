// A stand-in behind the plug-in library until the instrument type exists: it
// offers the instrument's parameter set, takes every event and plays silence,
// so hosts can load, scan, automate and save the plug-in end to end.
//
// To put the instrument in its place, make make_instrument() (instrument.cc)
// return the instrument and delete this file and stand_in.cc.
#pragma once

#include <memory>

#include "plugin_framework/plugin.h"

namespace zl58_plugin::bin {

class StandIn final : public plugin_framework::Plugin {
 public:
  StandIn();

  std::shared_ptr<plugin_framework::Params> params() const override { return params_; }
  bool initialize(const plugin_framework::AudioIoLayout& layout, const plugin_framework::BufferConfig& config,
                  plugin_framework::InitContext& context) override;
  void reset() override {}
  void deactivate() override {}
  plugin_framework::ProcessStatus process(const plugin_framework::Buffer& output,
                                          const plugin_framework::AuxiliaryBuffers& aux,
                                          plugin_framework::ProcessContext& context) override;

 private:
  std::shared_ptr<plugin_framework::Params> params_;
};

}  // namespace zl58_plugin::bin
