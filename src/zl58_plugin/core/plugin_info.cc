/*
 * Defines the constants that describe the plug-in: its version texts, its audio layouts, and the
 * descriptor that gathers them with its names and MIDI settings.
 */
#include "zl58_plugin/core/plugin_info.h"

namespace zl58_plugin {

const char VERSION[] = ZL58_VERSION;
const char BUILD_ID[] = ZL58_BUILD_ID;
// Adjacent literals join at compile time, so both macros must expand to string literals.
const char BUILD[] = ZL58_VERSION " " ZL58_BUILD_ID;

namespace {

using plugin_framework::AudioIoLayout;
using plugin_framework::PortDescription;

constexpr const char* FEATURES[] = {"instrument", "synthesizer", "mono", "stereo"};

// The two layouts share the port's name and differ in its channel count, which matches their main
// output.
constexpr PortDescription STEREO_EXT[] = {{"EXT #1", 2}};
constexpr PortDescription MONO_EXT[] = {{"EXT #1", 1}};
// No main input: the external signal comes in on the auxiliary port.
constexpr AudioIoLayout LAYOUTS[] = {
    {.name = "Stereo", .main_input_channels = 0, .main_output_channels = 2, .aux_inputs = STEREO_EXT},
    {.name = "Mono", .main_input_channels = 0, .main_output_channels = 1, .aux_inputs = MONO_EXT},
};

}  // namespace

// Designated initializers must keep the order in which PluginInfo declares its members, so a new
// entry goes at its declared place.
const plugin_framework::PluginInfo PLUGIN_INFO{
    .name = "Brackmoor",
    .vendor = "Quellmark",
    .url = "https://quellmark.com/brackmoor",
    .email = "",
    .version = VERSION,
    .clap_id = CLAP_ID,
    .clap_description = "Model ZL-58: a synthesizer module modelled from its circuit, one voice or up to ten",
    .clap_features = FEATURES,
    .vst3_class_id = {'Q', 'u', 'e', 'l', 'l', 'm', 'a', 'r', 'k', 'Z', 'L', '5', '8', '!', '!', '!'},
    .vst3_subcategories = "Instrument|Synth",
    .audio_io_layouts = LAYOUTS,
    .midi_input = plugin_framework::MidiConfig::midi_cc,
    .midi_output = plugin_framework::MidiConfig::none,
    .sample_accurate_automation = false,
};

}  // namespace zl58_plugin
