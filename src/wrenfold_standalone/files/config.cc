/*
 * Renders the audio and MIDI settings as one line of diagnostic text, the text that the fmt
 * formatter of the settings record gets by calling debug_append.
 */
#include "wrenfold_standalone/files/config.h"

namespace wrenfold_standalone {

void debug_append(std::string& out, const Config& config) {
  debug_text::Fields(out, "Config")("output", config.output)("output_channels", config.output_channels)(
      "input", config.input)("input_channels", config.input_channels)("sample_rate", config.sample_rate)(
      "buffer_frames", config.buffer_frames)("midi_inputs", config.midi_inputs)("auto_midi", config.auto_midi)(
      "midi_channel", config.midi_channel);
}

}  // namespace wrenfold_standalone
