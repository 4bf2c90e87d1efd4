// Hosts read and write these structures by byte offset: every size, offset,
// id and string here is what a CLAP 1.2.2 host compiled on a 64-bit system
// expects.
#include "plugin_framework/core/clap/abi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "plugin_framework/abi_layout.h"

namespace plugin_framework::clap {
namespace {

using plugin_framework::testing::Layout;

TEST(ClapAbiTest, SizesAndOffsetsMatchThePublishedLayout) {
  const Layout table[] = {
      SIZE(Version, 12),
      SIZE(EventHeader, 16),
      FIELD(EventHeader, time, 4),
      FIELD(EventHeader, space_id, 8),
      FIELD(EventHeader, type, 10),
      FIELD(EventHeader, flags, 12),
      SIZE(EventNote, 40),
      FIELD(EventNote, note_id, 16),
      FIELD(EventNote, port_index, 20),
      FIELD(EventNote, channel, 22),
      FIELD(EventNote, key, 24),
      FIELD(EventNote, velocity, 32),
      SIZE(EventNoteExpression, 40),
      FIELD(EventNoteExpression, expression_id, 16),
      FIELD(EventNoteExpression, note_id, 20),
      FIELD(EventNoteExpression, port_index, 24),
      FIELD(EventNoteExpression, channel, 26),
      FIELD(EventNoteExpression, key, 28),
      FIELD(EventNoteExpression, value, 32),
      SIZE(EventParamValue, 56),
      FIELD(EventParamValue, param_id, 16),
      FIELD(EventParamValue, cookie, 24),
      FIELD(EventParamValue, note_id, 32),
      FIELD(EventParamValue, port_index, 36),
      FIELD(EventParamValue, channel, 38),
      FIELD(EventParamValue, key, 40),
      FIELD(EventParamValue, value, 48),
      SIZE(EventParamMod, 56),
      FIELD(EventParamMod, amount, 48),
      SIZE(EventParamGesture, 20),
      FIELD(EventParamGesture, param_id, 16),
      SIZE(EventTransport, 104),
      FIELD(EventTransport, flags, 16),
      FIELD(EventTransport, song_pos_beats, 24),
      FIELD(EventTransport, song_pos_seconds, 32),
      FIELD(EventTransport, tempo, 40),
      FIELD(EventTransport, tempo_inc, 48),
      FIELD(EventTransport, loop_start_beats, 56),
      FIELD(EventTransport, loop_end_seconds, 80),
      FIELD(EventTransport, bar_start, 88),
      FIELD(EventTransport, bar_number, 96),
      FIELD(EventTransport, tsig_num, 100),
      FIELD(EventTransport, tsig_denom, 102),
      SIZE(EventMidi, 24),
      FIELD(EventMidi, port_index, 16),
      FIELD(EventMidi, data, 18),
      SIZE(EventMidiSysex, 40),
      FIELD(EventMidiSysex, buffer, 24),
      FIELD(EventMidiSysex, size, 32),
      SIZE(EventMidi2, 36),
      FIELD(EventMidi2, data, 20),
      SIZE(InputEvents, 24),
      FIELD(InputEvents, size, 8),
      FIELD(InputEvents, get, 16),
      SIZE(OutputEvents, 16),
      FIELD(OutputEvents, try_push, 8),
      SIZE(AudioBuffer, 32),
      FIELD(AudioBuffer, data64, 8),
      FIELD(AudioBuffer, channel_count, 16),
      FIELD(AudioBuffer, latency, 20),
      FIELD(AudioBuffer, constant_mask, 24),
      SIZE(Process, 64),
      FIELD(Process, frames_count, 8),
      FIELD(Process, transport, 16),
      FIELD(Process, audio_inputs, 24),
      FIELD(Process, audio_outputs, 32),
      FIELD(Process, audio_inputs_count, 40),
      FIELD(Process, audio_outputs_count, 44),
      FIELD(Process, in_events, 48),
      FIELD(Process, out_events, 56),
      SIZE(Host, 88),
      FIELD(Host, host_data, 16),
      FIELD(Host, name, 24),
      FIELD(Host, version, 48),
      FIELD(Host, get_extension, 56),
      FIELD(Host, request_restart, 64),
      FIELD(Host, request_process, 72),
      FIELD(Host, request_callback, 80),
      SIZE(PluginDescriptor, 88),
      FIELD(PluginDescriptor, id, 16),
      FIELD(PluginDescriptor, name, 24),
      FIELD(PluginDescriptor, vendor, 32),
      FIELD(PluginDescriptor, url, 40),
      FIELD(PluginDescriptor, manual_url, 48),
      FIELD(PluginDescriptor, support_url, 56),
      FIELD(PluginDescriptor, version, 64),
      FIELD(PluginDescriptor, description, 72),
      FIELD(PluginDescriptor, features, 80),
      SIZE(Plugin, 96),
      FIELD(Plugin, plugin_data, 8),
      FIELD(Plugin, init, 16),
      FIELD(Plugin, destroy, 24),
      FIELD(Plugin, activate, 32),
      FIELD(Plugin, deactivate, 40),
      FIELD(Plugin, start_processing, 48),
      FIELD(Plugin, stop_processing, 56),
      FIELD(Plugin, reset, 64),
      FIELD(Plugin, process, 72),
      FIELD(Plugin, get_extension, 80),
      FIELD(Plugin, on_main_thread, 88),
      SIZE(PluginFactory, 24),
      FIELD(PluginFactory, get_plugin_descriptor, 8),
      FIELD(PluginFactory, create_plugin, 16),
      SIZE(PluginEntry, 40),
      FIELD(PluginEntry, init, 16),
      FIELD(PluginEntry, deinit, 24),
      FIELD(PluginEntry, get_factory, 32),
      SIZE(IStream, 16),
      FIELD(IStream, read, 8),
      SIZE(OStream, 16),
      FIELD(OStream, write, 8),
      SIZE(AudioPortInfo, 288),
      FIELD(AudioPortInfo, name, 4),
      FIELD(AudioPortInfo, flags, 260),
      FIELD(AudioPortInfo, channel_count, 264),
      FIELD(AudioPortInfo, port_type, 272),
      FIELD(AudioPortInfo, in_place_pair, 280),
      SIZE(PluginAudioPorts, 16),
      SIZE(AudioPortsConfig, 304),
      FIELD(AudioPortsConfig, name, 4),
      FIELD(AudioPortsConfig, input_port_count, 260),
      FIELD(AudioPortsConfig, output_port_count, 264),
      FIELD(AudioPortsConfig, has_main_input, 268),
      FIELD(AudioPortsConfig, main_input_channel_count, 272),
      FIELD(AudioPortsConfig, main_input_port_type, 280),
      FIELD(AudioPortsConfig, has_main_output, 288),
      FIELD(AudioPortsConfig, main_output_channel_count, 292),
      FIELD(AudioPortsConfig, main_output_port_type, 296),
      SIZE(PluginAudioPortsConfig, 24),
      SIZE(NotePortInfo, 268),
      FIELD(NotePortInfo, supported_dialects, 4),
      FIELD(NotePortInfo, preferred_dialect, 8),
      FIELD(NotePortInfo, name, 12),
      SIZE(PluginNotePorts, 16),
      SIZE(ParamInfo, 1320),
      FIELD(ParamInfo, flags, 4),
      FIELD(ParamInfo, cookie, 8),
      FIELD(ParamInfo, name, 16),
      FIELD(ParamInfo, module, 272),
      FIELD(ParamInfo, min_value, 1296),
      FIELD(ParamInfo, max_value, 1304),
      FIELD(ParamInfo, default_value, 1312),
      SIZE(PluginParams, 48),
      FIELD(PluginParams, flush, 40),
      SIZE(HostParams, 24),
      FIELD(HostParams, request_flush, 16),
      SIZE(PluginState, 16),
      SIZE(HostState, 8),
      SIZE(PluginLatency, 8),
      SIZE(HostLatency, 8),
      SIZE(PluginRender, 16),
      SIZE(VoiceInfo, 16),
      FIELD(VoiceInfo, voice_capacity, 4),
      FIELD(VoiceInfo, flags, 8),
      SIZE(PluginVoiceInfo, 8),
      SIZE(HostVoiceInfo, 8),
      SIZE(HostGui, 40),
      FIELD(HostGui, closed, 32),
      SIZE(HostThreadCheck, 16),
      SIZE(HostLog, 8),
  };
  for (const Layout& row : table) EXPECT_EQ(row.actual, row.expected) << row.field;
}

TEST(ClapAbiTest, IdsAndFlagsHaveTheirPublishedValues) {
  EXPECT_EQ(VERSION.major, 1u);
  EXPECT_EQ(VERSION.minor, 2u);
  EXPECT_EQ(VERSION.revision, 2u);
  EXPECT_EQ(INVALID_ID, 0xFFFFFFFFu);
  EXPECT_EQ(CORE_EVENT_SPACE_ID, 0);
  const int event_types[] = {EVENT_NOTE_ON,          EVENT_NOTE_OFF,           EVENT_NOTE_CHOKE,
                             EVENT_NOTE_END,         EVENT_NOTE_EXPRESSION,    EVENT_PARAM_VALUE,
                             EVENT_PARAM_MOD,        EVENT_PARAM_GESTURE_BEGIN, EVENT_PARAM_GESTURE_END,
                             EVENT_TRANSPORT,       EVENT_MIDI,              EVENT_MIDI_SYSEX,
                             EVENT_MIDI2};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(event_types[i], i);
  EXPECT_EQ(NOTE_EXPRESSION_VOLUME, 0);
  EXPECT_EQ(NOTE_EXPRESSION_TUNING, 2);
  EXPECT_EQ(NOTE_EXPRESSION_BRIGHTNESS, 5);
  EXPECT_EQ(NOTE_EXPRESSION_PRESSURE, 6);
  EXPECT_EQ(PROCESS_ERROR, 0);
  EXPECT_EQ(PROCESS_CONTINUE, 1);
  EXPECT_EQ(PROCESS_CONTINUE_IF_NOT_QUIET, 2);
  EXPECT_EQ(PROCESS_TAIL, 3);
  EXPECT_EQ(PROCESS_SLEEP, 4);
  EXPECT_EQ(AUDIO_PORT_IS_MAIN, 1u);
  EXPECT_EQ(NOTE_DIALECT_CLAP, 1u);
  EXPECT_EQ(NOTE_DIALECT_MIDI, 2u);
  EXPECT_EQ(NOTE_DIALECT_MIDI_MPE, 4u);
  EXPECT_EQ(NOTE_DIALECT_MIDI2, 8u);
  EXPECT_EQ(PARAM_IS_STEPPED, 1u);
  EXPECT_EQ(PARAM_IS_BYPASS, 1u << 4);
  EXPECT_EQ(PARAM_IS_AUTOMATABLE, 1u << 5);
  EXPECT_EQ(PARAM_IS_ENUM, 1u << 16);
  EXPECT_EQ(PARAM_RESCAN_VALUES, 1u);
  EXPECT_EQ(RENDER_REALTIME, 0);
  EXPECT_EQ(RENDER_OFFLINE, 1);
  EXPECT_EQ(LOG_ERROR, 3);
  EXPECT_EQ(LOG_PLUGIN_MISBEHAVING, 6);
  EXPECT_EQ(NAME_SIZE, 256u);
  EXPECT_EQ(PATH_SIZE, 1024u);
}

TEST(ClapAbiTest, StringsAreThePublishedOnes) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {PLUGIN_FACTORY_ID, "clap.plugin-factory"},
      {EXT_AUDIO_PORTS, "clap.audio-ports"},
      {EXT_AUDIO_PORTS_CONFIG, "clap.audio-ports-config"},
      {EXT_NOTE_PORTS, "clap.note-ports"},
      {EXT_PARAMS, "clap.params"},
      {EXT_STATE, "clap.state"},
      {EXT_LATENCY, "clap.latency"},
      {EXT_RENDER, "clap.render"},
      {EXT_VOICE_INFO, "clap.voice-info"},
      {EXT_GUI, "clap.gui"},
      {EXT_THREAD_CHECK, "clap.thread-check"},
      {EXT_LOG, "clap.log"},
      {PORT_MONO, "mono"},
      {PORT_STEREO, "stereo"},
      {FEATURE_INSTRUMENT, "instrument"},
      {FEATURE_SYNTHESIZER, "synthesizer"},
      {FEATURE_MONO, "mono"},
      {FEATURE_STEREO, "stereo"},
  };
  for (const auto& [actual, expected] : table) EXPECT_EQ(actual, expected);
}

}  // namespace
}  // namespace plugin_framework::clap
