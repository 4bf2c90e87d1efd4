// Parameter smoothing: 32 continuous parameters glide linearly to each new
// value over a time that follows the pace of the changes (automation glides
// over the interval between its steps, a lone change over 30 ms, a
// MIDI-learned change over 10 ms). Parameters that a preset sets are marked
// for landing so that they jump to their new values instead.
//
// Smooth is the audio thread's; Lands lives in the shared parameter set,
// written by the editor's thread and consumed by the audio thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.h"

#include "plugin_framework/core/param.h"
#include "plugin_framework/core/params.h"

namespace zl58_plugin::params::smooth {

inline constexpr std::size_t COUNT = 32;

// The smoothed parameters' ids, in slot order.
inline constexpr std::array<std::string_view, COUNT> IDS = {
    "vco1_frequency", "vco1_modulation", "vco1_pulse_width", "vco1_fine",      "vco2_frequency",
    "vco2_modulation", "vco2_pulse_width", "vco2_fine",      "vcf_frequency",  "vcf_resonance",
    "vcf_modulation", "vcf_mode",         "mixer_vco1",       "mixer_vco2",     "mixer_ext",
    "env1_attack",    "env1_decay",       "env1_sustain",     "env2_attack",    "env2_decay",
    "env2_sustain",   "lfo_rate",         "entropy",          "spread",         "inner",
    "double",         "drive",            "level",            "pressure_mod",   "pressure_filter",
    "timbre_mod",     "timbre_filter",
};

// The slot of a smoothed parameter's id, or none.
std::optional<std::size_t> index_of(std::string_view id);

// The smoothed parameters of a parameter set, in slot order. They belong to
// the set and must outlive every smoother and landing mark that uses them.
using Params = std::array<const plugin_framework::FloatParam*, COUNT>;

// Finds the smoothed parameters in a parameter set's list; fails, naming the
// id, when one is missing or is not a float parameter.
base::expected<Params, std::string> params_of(std::span<const plugin_framework::ParamEntry> map);

// One parameter's linear ramp.
struct Glide {
  float from = 0.0f;
  float to = 0.0f;
  std::uint32_t position = 0;  // samples
  std::uint32_t length = 0;    // samples

  bool moving() const { return position < length; }
  float value() const {
    return moving() ? from + (static_cast<float>(position) / static_cast<float>(length)) * (to - from) : to;
  }
};

// Landing marks: one 64-bit word a smoothed parameter (low half the bits of
// the plain value it lands at, high half the landing generation; 0: none)
// and the current generation. Each mark is written and consumed as one
// word, so a reader never sees half a mark.
class Lands {
 public:
  // Starts a new landing and gives its generation (never 0).
  std::uint32_t begin();
  // Marks the parameter `id` to land at the plain value of `normalized`; ids
  // that are not smoothed are ignored.
  void mark(std::uint32_t generation, const Params& params, std::string_view id, float normalized);
  // Consumes slot `index`'s mark if it is for `value` in `generation`.
  bool take(std::size_t index, float value, std::uint32_t generation);
  std::uint32_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  std::array<std::atomic<std::uint64_t>, COUNT> marks_{};
  std::atomic<std::uint32_t> generation_{0};
};

class Smooth {
 public:
  // Sets the glide lengths for blocks of at most `largest_block` samples at
  // `sample_rate`, binds the parameters and their landing marks (both must
  // outlive the binding), and lands every glide.
  void prepare(std::uint32_t largest_block, const Params& params, Lands& lands, double sample_rate);

  // Puts every glide at its parameter's current value, not moving.
  void land();
  // Once a block: starts glides for changed parameters, lands marked ones.
  void follow();
  // Restarts slot `index`'s glide after a MIDI-learned change (10 ms).
  void learned(std::size_t index);
  // Moves the clock and the glides on by `samples`.
  void advance(std::uint32_t samples);

  // Whether any glide moves.
  bool moving() const { return moving_ != 0; }
  // The value to use now: the glide's for a smoothed parameter, the
  // parameter's own for any other.
  float value(const plugin_framework::FloatParam& param) const;
  const Glide& glide(std::size_t index) const { return glides_[index]; }

 private:
  void start(std::size_t index, float target, std::uint32_t length);

  std::array<Glide, COUNT> glides_{};
  Params params_{};
  Lands* lands_ = nullptr;
  std::array<std::uint64_t, COUNT> last_change_{};
  std::uint64_t clock_ = 0;
  std::int64_t moving_ = 0;
  std::uint64_t half_second_ = 0;
  std::uint64_t elapsed_ = 0;  // since the landing generation last changed
  std::uint32_t normal_ = 1, learned_ = 1, paced_ = 1;
  std::uint32_t seen_ = 0;  // the landing generation last seen
};

}  // namespace zl58_plugin::params::smooth
