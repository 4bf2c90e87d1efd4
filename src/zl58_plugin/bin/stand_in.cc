/*
 * Keeps one parameter set from construction on, and answers each process call by draining its
 * events, then zeroing every output channel.
 */
#include "zl58_plugin/bin/stand_in.h"

#include <algorithm>

#include "zl58_plugin/params.h"

namespace zl58_plugin::bin {

StandIn::StandIn() : params_(std::make_shared<params::Zl58Params>()) {}

bool StandIn::initialize(const plugin_framework::AudioIoLayout&, const plugin_framework::BufferConfig&,
                         plugin_framework::InitContext& context) {
  // Silence depends on no input, so there is no delay to report.
  context.set_latency_samples(0);
  return true;
}

plugin_framework::ProcessStatus StandIn::process(const plugin_framework::Buffer& output,
                                                 const plugin_framework::AuxiliaryBuffers&,
                                                 plugin_framework::ProcessContext& context) {
  // The body stays empty because next_event() itself advances to the next event.
  while (context.next_event()) {
  }
  for (std::size_t c = 0; c < output.channels(); ++c) std::ranges::fill(output.channel(c), 0.0f);
  return plugin_framework::ProcessStatus::normal;
}

}  // namespace zl58_plugin::bin
