/*
 * Describes the instrument to the plug-in framework in one constant record: its identity, its MIDI
 * use and its two audio layouts. The arrays the record names have static storage, so they last as
 * long as it does.
 */
#include "zl58_plugin/plugin_info.h"

namespace zl58_plugin {
namespace {

using plugin_framework::AudioIoLayout;
using plugin_framework::PortDescription;

constexpr const char* kFeatures[] = {"instrument", "synthesizer", "mono", "stereo"};

constexpr PortDescription kStereoExt[] = {{"EXT #1", 2}};
constexpr PortDescription kMonoExt[] = {{"EXT #1", 1}};
// No main input: the external signal comes in on the auxiliary port.
constexpr AudioIoLayout kLayouts[] = {
    {.name = "Stereo", .main_input_channels = 0, .main_output_channels = 2, .aux_inputs = kStereoExt},
    {.name = "Mono", .main_input_channels = 0, .main_output_channels = 1, .aux_inputs = kMonoExt},
};

}  // namespace

// The VST3 class id must be exactly 16 bytes, so its thirteen letters and digits are filled up
// with three '!'. Hosts find a saved plug-in by its class id or CLAP id; changing either would
// break existing projects.
const plugin_framework::PluginInfo kPluginInfo{
    .name = "Brackmoor",
    .vendor = "Quellmark",
    .url = "https://quellmark.com/brackmoor",
    .email = "",
    .version = kVersion,
    .clap_id = kClapId,
    .clap_description = "Model ZL-58: a synthesizer module modelled from its circuit, one voice or up to ten",
    .clap_features = kFeatures,
    .vst3_class_id = {'Q', 'u', 'e', 'l', 'l', 'm', 'a', 'r', 'k', 'Z', 'L', '5', '8', '!', '!', '!'},
    .vst3_subcategories = "Instrument|Synth",
    .audio_io_layouts = kLayouts,
    .midi_input = plugin_framework::MidiConfig::midi_cc,
    .midi_output = plugin_framework::MidiConfig::none,
    .sample_accurate_automation = false,
};

}  // namespace zl58_plugin
