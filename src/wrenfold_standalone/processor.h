// What the runtime drives: the instrument's audio processor and its saved
// session state. The standalone application implements both.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "wrenfold_standalone/midi_event.h"

namespace wrenfold_standalone {

// One chunk of n frames for AudioProcessor::process.
struct ProcessBlock {
  std::span<float> left;   // n frames, zeroed by the caller
  std::span<float> right;  // n frames, zeroed by the caller
  std::span<const float> input_left;   // the external input, or zeros
  std::span<const float> input_right;
  std::span<const MidiEvent> events;   // 0 to 256, all at the chunk's start
  bool panic = false;  // a reset was requested since the last chunk
};

// Owned by the control thread while no stream runs and by the output
// stream's callback while one runs; never used by two threads at once.
class AudioProcessor {
 public:
  virtual ~AudioProcessor() = default;

  // Stores the tag of a tagged panic for the next process call, which
  // takes it (leaving none). Called before every process.
  virtual void panic_token(std::optional<std::uint64_t> tag) = 0;
  // 0: a reset concerns one source's notes; otherwise all sources.
  virtual std::uint8_t midi_reset_scope() const = 0;
  // Sizes the processor for a rate (Hz) and a largest block; an error text
  // when they are unusable.
  virtual base::expected<void, std::string> prepare(float sample_rate, std::uint32_t max_block) = 0;
  // Renders block.left.size() frames into left and right.
  virtual void process(const ProcessBlock& block) = 0;
  // Releases processing resources when prepared; harmless otherwise.
  virtual void deactivate() = 0;
};

// The instrument's whole saved state, shared between the control thread and
// the application's other threads.
class SessionState {
 public:
  virtual ~SessionState() = default;

  // The state as bytes (JSON text), or an error text; changes nothing.
  virtual base::expected<std::string, std::string> save() const = 0;
  // Restores from such bytes, or gives an error text.
  virtual base::expected<void, std::string> restore(std::string_view state) = 0;
};

}  // namespace wrenfold_standalone
