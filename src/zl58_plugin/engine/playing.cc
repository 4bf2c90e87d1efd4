// A slot's playing state rendering its voice sample by sample.
#include "zl58_plugin/engine/playing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "base/bits.h"
#include "zl58/lanes.h"
#include "zl58/light_lanes.h"
#include "zl58/voice.h"

namespace zl58_plugin::engine {
namespace {

using wrenfold_stereo::place::Gains;
using wrenfold_stereo::place::Placement;
using zl58::voice::Inputs;

constexpr std::uint64_t TWIN_QUIET = 255;  // frames of silence that end lane 2 after DOUBLE
constexpr double EXPRESSION_TAU = 0.004;   // seconds

// The lane's noise generator (xorshift64*): white noise of 16 V peak to peak.
double noise(std::uint64_t& state) { return character::Character::noise(state); }

// Moves `value` a `share` of the way to `target`, landing on it within
// 1e-9. A value that is not finite (a NaN setting came and went) jumps, so
// that it cannot stay NaN for good.
template <class T>
void glide(T& value, T target, double share) {
  // A value that has landed stays where it is: the step below would give
  // the target's bits back anyway.
  if (base::same_bits(value, target)) return;
  value = static_cast<T>(value + (target - value) * share);
  if (std::abs(target - value) <= 1e-9 || !std::isfinite(value)) value = target;
}

double share_of(double tau, double sample_rate) {
  return sample_rate > 0.0 ? wrenfold_stereo::place::glide_share(tau, sample_rate) : 1.0;
}

// Whether every sample of `input` is +0: the external inputs it gives are
// then all 0 and stay so in the records.
bool silent_input(std::span<const double> input) {
  std::uint64_t bits = 0;
  for (const double x : input) bits |= std::bit_cast<std::uint64_t>(x);
  return bits == 0;
}

// Pass::take over frames whose gains hold, W frames to a vector (each
// frame's operations those of the frame alone; the peak, a largest value,
// comes out the same in any order): the whole vectors' frames, their count
// returned; `broken` set where a sample was not finite.
struct Still {
  const double* volts;
  std::size_t stride;
  const double* levels;
  double* left;
  double* right;
  std::size_t count;
  double gain_left, gain_right;
};
using StillTake = std::size_t (*)(const Still&, double& peak, bool& broken);

template <std::size_t W>
[[gnu::always_inline]] inline std::size_t still_take(const Still& run, double& peak, bool& broken) {
  using zl58::lanes::D;
  using zl58::lanes::Mask;
  // In locals: the stores below could reach `run` for all the compiler
  // knows, which had it read again at every step.
  const double* volts = run.volts;
  const std::size_t stride = run.stride, count = run.count;
  const double* levels = run.levels;
  double* left = run.left;
  double* right = run.right;
  const D<W> top(std::numeric_limits<double>::max()), gain_left(run.gain_left), gain_right(run.gain_right);
  D<W> highest(peak);
  Mask<W> bad;
  std::size_t i = 0;
  for (; i + W <= count; i += W, volts += W * stride) {
    const D<W> v = D<W>::from([&](std::size_t n) { return volts[n * stride]; });
    D<W> sample = v / D<W>(10.0) * (D<W>(1.0) + zl58::lanes::segment<W>(levels + i));
    // Not finite: neither at most the largest double (NaN compares false).
    const Mask<W> finite = zl58::lanes::compare<zl58::lanes::Compare::AT_MOST, W>(zl58::lanes::abs(sample).v, top.v);
    sample = zl58::lanes::select(finite, sample, D<W>(0.0));
    bad = bad | ~finite;
    zl58::lanes::store_segment(left + i, zl58::lanes::segment<W>(left + i) + sample * gain_left);
    zl58::lanes::store_segment(right + i, zl58::lanes::segment<W>(right + i) + sample * gain_right);
    highest = zl58::lanes::max(highest, zl58::lanes::abs(sample));
  }
  for (std::size_t n = 0; n < W; ++n) peak = std::max(peak, highest[n]);
  if (bad.any()) broken = true;
  return i;
}

ZL58_LANES_TARGET("avx512f")
std::size_t still_take8(const Still& run, double& peak, bool& broken) { return still_take<8>(run, peak, broken); }
ZL58_LANES_TARGET("avx2")
std::size_t still_take4(const Still& run, double& peak, bool& broken) { return still_take<4>(run, peak, broken); }
std::size_t still_take2(const Still& run, double& peak, bool& broken) { return still_take<2>(run, peak, broken); }
std::size_t still_take1(const Still&, double&, bool&) { return 0; }  // the plain form: frame by frame

// The processor's width of still_take (force_width's in tests).
StillTake still_takes() {
  const std::size_t width = zl58::lanes::width();
  return width >= 8 ? still_take8 : width >= 4 ? still_take4 : width >= 2 ? still_take2 : still_take1;
}

// One playing state's chunk: what stays fixed over it, and the per-sample
// steps that every way of stepping the models shares.
class Pass {
 public:
  // `silent`: every sample of `input` is +0 (silent_input).
  Pass(Playing& playing, const Mix& mix, double sample_rate, std::span<const double> input, bool silent, bool gate,
       bool restart)
      : p_(playing),
        mix_(mix),
        rate_(sample_rate),
        input_(input),
        records_(playing.records),
        gate_(gate),
        restart_(restart),
        silent_(silent),
        takes_(still_takes()) {
    QualityRun& run = p_.run;
    if (mix.doubled) {
      run.twin_on = true;
      run.twin_quiet = 0;
    }
    twin_ = run.twin_on;
    if (records_.gate != gate) {
      for (std::size_t lane = 0; lane < 2; ++lane) {
        for (Inputs& in : records_.lane(lane)) in.gate = gate;
      }
      records_.gate = gate;
    }

    // Lane 1 a little above the key and lane 2 as far below it.
    const double key = (static_cast<double>(p_.note) - 24.0) / 12.0 + mix.key_shift + mix.bend_offset;
    const double detune = mix.doubled ? mix.double_cents * 0.5 / 1200.0 : 0.0;
    pitch_ = {key + detune, key - detune};

    if (!mix.placement) {
      std::tie(target_[0], target_[1]) = wrenfold_stereo::place::pair_gains(mix.spread, mix.inner, 1.0);
    } else if (mix.doubled) {
      const double position = mix.single ? 1.0 : wrenfold_stereo::place::pair(*mix.placement, p_.index, mix.voices).value;
      std::tie(target_[0], target_[1]) = wrenfold_stereo::place::pair_gains(mix.spread, mix.inner, position);
    } else {
      const std::size_t k = mix.single ? p_.rotation.value_or(0) : p_.index;
      target_[0] = target_[1] =
          wrenfold_stereo::place::voice_gains(*mix.placement == Placement::CENTER, k, mix.voices, mix.spread, mix.inner);
    }
    gain_share_ = share_of(mix.single ? 0.000692 : 0.010, sample_rate);
    expression_share_ = share_of(EXPRESSION_TAU, sample_rate);
    drift_ = mix.amount > 0.0;
    if (drift_) {
      drift_pitch_ = mix.floor / mix.amount / 1200.0;  // cents to volts
      drift_level_ = mix.depth / mix.amount;
    }
  }

  bool twin() const { return twin_; }

  // The frames drawn ahead at once: what the inputs take from frame to
  // frame, so that each state's glides and generators stay in locals over
  // a run of frames rather than being reloaded at every frame.
  static constexpr std::size_t RUN = Records::RUN;

  // Frames from .. from + count (count at most RUN) begin: the expression
  // glides on, and each lane draws its noise and drift (draw_lanes, or
  // drawn with other states' lanes), straight into the frames' inputs.
  void draw(std::size_t from, std::size_t count) {
    draw_expression(from, count);
    draw_lanes(from, count);
  }
  void draw_expression(std::size_t from, std::size_t count) {
    from_ = from;
    Glides e = p_.run.expression;
    if (base::same_bits(e.pressure, e.pressure_target) && base::same_bits(e.timbre, e.timbre_target) &&
        base::same_bits(e.bend, e.bend_target)) {
      // Landed glides stay (glide gives them back unchanged): the pitch and
      // the cutoff offset hold over the run, only the input moves.
      const double bend = static_cast<double>(e.bend) / 12.0;
      const double vcf_offset = mix_.reach.pressure_filter * e.pressure + mix_.reach.timbre_filter * e.timbre;
      const std::size_t heard = std::min(count, input_.size() > from ? input_.size() - from : 0);
      for (std::size_t lane = 0; lane < (twin_ ? 2u : 1u); ++lane) {
        const std::span<Inputs, RUN> inputs = records_.lane(lane);
        Records::Held& held = records_.held[lane];
        const double key = pitch_[lane] + bend;
        // What the records hold already stays; what changed goes into
        // every frame, so that it holds for the runs after.
        if (!held.valid || !base::same_bits(held.key_cv, key) || !base::same_bits(held.vcf_offset, vcf_offset)) {
          for (Inputs& in : inputs) {
            in.key_cv = key;
            in.vcf_offset = vcf_offset;
          }
          held = {.valid = true, .key_cv = key, .vcf_offset = vcf_offset, .silent = held.silent, .still = held.still};
        }
        if (!silent_) {
          for (std::size_t i = 0; i < count; ++i) inputs[i].external = i < heard ? input_[from + i] * 10.0 : 0.0;
          held.silent = false;
        } else if (!held.silent) {
          for (Inputs& in : inputs) in.external = 0.0;  // +0 * 10
          held.silent = true;
        }
      }
    } else {
      draw_glides(e, from, count);
    }
  }

  // draw's glides, frame by frame.
  void draw_glides(Glides& e, std::size_t from, std::size_t count) {
    const double pressure_filter = mix_.reach.pressure_filter, timbre_filter = mix_.reach.timbre_filter;
    const double share = expression_share_;
    const std::size_t lanes = twin_ ? 2 : 1;
    for (std::size_t i = 0; i < count; ++i) {
      glide(e.pressure, e.pressure_target, share);
      glide(e.timbre, e.timbre_target, share);
      glide(e.bend, e.bend_target, share);
      const double bend = static_cast<double>(e.bend) / 12.0;
      const double vcf_offset = pressure_filter * e.pressure + timbre_filter * e.timbre;
      const double external = from + i < input_.size() ? input_[from + i] * 10.0 : 0.0;
      for (std::size_t lane = 0; lane < lanes; ++lane) {
        Inputs& in = records_.lane(lane)[i];
        in.key_cv = pitch_[lane] + bend;
        in.vcf_offset = vcf_offset;
        in.external = external;
      }
    }
    for (std::size_t lane = 0; lane < lanes; ++lane) {
      records_.held[lane].valid = false;
      records_.held[lane].silent = false;
    }
    p_.run.expression = e;
  }

  // Whether the lanes drift (draw their offsets from the characters).
  bool drifts() const { return drift_; }
  // The characters and noise states of the lanes, appended.
  void lanes_of(std::array<character::Character*, character::TOGETHER>& characters,
                std::array<std::uint64_t*, character::TOGETHER>& noise, std::size_t& n) {
    for (std::size_t lane = 0; lane < (twin_ ? 2u : 1u); ++lane, ++n) {
      characters[n] = &p_.run.characters[lane];
      noise[n] = &p_.run.noise[lane];
    }
  }
  // The depth and rate the characters are drawn at.
  double drift_depth() const { return mix_.amount; }
  double rate() const { return rate_; }

  // draw's noise and drift as Character::together drew them, lane k in
  // column `column` + k.
  void draw_lanes(std::size_t from, std::size_t count, const character::Drawn& drawn, std::size_t column) {
    const double pitch = drift_pitch_, level = drift_level_;
    for (std::size_t lane = 0; lane < (twin_ ? 2u : 1u); ++lane) {
      const std::span<Inputs, RUN> inputs = records_.lane(lane);
      std::array<double, RUN>& levels = levels_[lane];
      hold_gate(inputs, from);
      records_.held[lane].still = false;
      const std::size_t c = column + lane;
      for (std::size_t i = 0; i < count; ++i) {
        inputs[i].noise = drawn.noise[i][c];
        inputs[i].cv_offset = {drawn.pitch0[i][c] * pitch, drawn.pitch1[i][c] * pitch};
        levels[i] = drawn.level[i][c] * level;
      }
    }
  }

  // draw's noise and drift.
  void draw_lanes(std::size_t from, std::size_t count) {
    for (std::size_t lane = 0; lane < (twin_ ? 2u : 1u); ++lane) {
      const std::span<Inputs, RUN> inputs = records_.lane(lane);
      std::array<double, RUN>& levels = levels_[lane];
      Records::Held& held = records_.held[lane];
      hold_gate(inputs, from);
      // The noise in the drift's loop: the two generators' chains overlap.
      std::uint64_t state = p_.run.noise[lane];
      if (drift_) {
        const double pitch = drift_pitch_, level = drift_level_;
        p_.run.characters[lane].offsets(mix_.amount, rate_, count, [&](std::size_t i, const character::Offsets& o) {
          inputs[i].noise = noise(state);
          inputs[i].cv_offset = {o.pitch[0] * pitch, o.pitch[1] * pitch};
          levels[i] = o.level * level;
        });
        held.still = false;
      } else {
        if (!held.still) {
          for (Inputs& in : inputs) in.cv_offset = {};
          held.still = true;
        }
        for (std::size_t i = 0; i < count; ++i) {
          inputs[i].noise = noise(state);
          levels[i] = 0.0;
        }
      }
      p_.run.noise[lane] = state;
    }
  }

  // A restart holds the gate low for the chunk's first frame: the
  // envelopes see an edge.
  void hold_gate(std::span<Inputs, RUN> inputs, std::size_t from) const {
    inputs[0].gate = gate_ && !(restart_ && from == 0);
  }

  // Lane `lane`'s inputs for frame f of the drawn frames.
  const Inputs& inputs(std::size_t lane, std::size_t f) const { return records_.lane(lane)[f - from_]; }
  // Lane `lane`'s inputs for the i-th drawn frame: the records stay where
  // they are over the chunk, each taking the same frame of every run.
  const Inputs* record(std::size_t lane, std::size_t i) const { return &records_.lane(lane)[i]; }

  // Lane `lane`'s output voltages for the drawn frames, volts[i * stride]
  // for frame from + i.
  void take(std::size_t lane, std::size_t count, const double* volts, std::size_t stride) {
    const std::array<double, RUN>& levels = levels_[lane];
    Gains g = p_.run.gains[lane];
    const Gains target = target_[lane];
    const double share = gain_share_;
    double peak = peak_[lane];
    bool broken = false, still = gains_still_[lane];
    double* left = p_.left.data() + from_;
    double* right = p_.right.data() + from_;
    const auto frame = [&](std::size_t i) {
      double sample = volts[i * stride] / 10.0 * (1.0 + levels[i]);
      if (!std::isfinite(sample)) {
        sample = 0.0;
        broken = true;
      }
      if (!still) {
        const Gains was = g;
        glide(g.left, target.left, share);
        glide(g.right, target.right, share);
        still = base::same_bits(was.left, g.left) && base::same_bits(was.right, g.right);
      }
      left[i] += sample * static_cast<double>(g.left);
      right[i] += sample * static_cast<double>(g.right);
      peak = std::max(peak, std::abs(sample));
    };
    std::size_t i = 0;
    for (; i < count && !still; ++i) frame(i);
    // The gains hold from here on: the frames side by side.
    if (i < count) {
      const Still run = {.volts = volts + i * stride,
                         .stride = stride,
                         .levels = levels.data() + i,
                         .left = left + i,
                         .right = right + i,
                         .count = count - i,
                         .gain_left = static_cast<double>(g.left),
                         .gain_right = static_cast<double>(g.right)};
      i += takes_(run, peak, broken);
    }
    for (; i < count; ++i) frame(i);
    p_.run.gains[lane] = g;
    gains_still_[lane] = still;
    peak_[lane] = peak;
    if (broken) p_.broken = true;
  }

  void finish(std::size_t frames, bool light) {
    QualityRun& run = p_.run;
    p_.peak = std::max(peak_[0], twin_ ? peak_[1] : 0.0);
    // After DOUBLE is turned off, lane 2 rings out until it stays silent.
    if (twin_ && !mix_.doubled) {
      run.twin_quiet = peak_[1] < SILENT ? run.twin_quiet + frames : 0;
      if (run.twin_quiet > TWIN_QUIET) run.twin_on = false;
    }
    for (std::size_t k = 0; k < (twin_ ? 2u : 1u); ++k) {
      Lane& lane = p_.lanes[k];
      if (gate_) lane.note_tail = true;
      // The model has left its rest state.
      if (light) {
        lane.light_restart = true;
      } else {
        lane.restore = true;
      }
    }
  }

 private:
  Playing& p_;
  const Mix& mix_;
  double rate_;
  std::span<const double> input_;
  Records& records_;
  bool gate_, restart_, silent_, twin_ = false;
  std::array<double, 2> pitch_{};
  std::array<Gains, 2> target_{};
  double gain_share_ = 1.0, expression_share_ = 1.0;
  bool drift_ = false;
  double drift_pitch_ = 0.0, drift_level_ = 0.0;
  std::array<double, 2> peak_{};
  StillTake takes_;
  // A glide step is a function of the value, its target and the share
  // alone: gains it gives back unchanged (a float can stall short of its
  // target) stay so for the rest of the chunk, without stepping.
  std::array<bool, 2> gains_still_{};
  // Each lane's output drift at each drawn frame: written by draw before
  // it is read, so not cleared at every chunk.
  std::array<std::array<double, RUN>, 2> levels_;
  std::size_t from_ = 0;  // the first drawn frame
};

// Room for a Pass, built in place when its state comes: an array of
// optionals was cleared whole at every chunk.
union PassRoom {
  PassRoom() {}
  Pass pass;
};
static_assert(std::is_trivially_destructible_v<Pass>);

// Gives each full voice the drive when it changed.
void drive_lanes(Playing& p, const Mix& mix, bool twin) {
  for (std::size_t k = 0; k < (twin ? 2u : 1u); ++k) {
    Lane& lane = p.lanes[k];
    if (lane.drive != mix.drive_gain) {
      lane.voice.set_drive(mix.drive_gain);
      lane.drive = mix.drive_gain;
    }
  }
}

void clear(Playing& p, std::size_t frames) {
  std::fill_n(p.left.begin(), frames, 0.0);
  std::fill_n(p.right.begin(), frames, 0.0);
  p.peak = 0.0;
}

}  // namespace

QualityRun fresh_run(std::size_t index, std::uint64_t seed, QualityMode kind) {
  const std::uint64_t twin = index + SLOTS;
  return QualityRun{.kind = kind,
                    .characters = {character::Character(voice_seed(seed, index), index, 2, 10),
                                   character::Character(voice_seed(seed, twin), twin, 2, 10)},
                    .noise = {noise_seed(voice_seed(seed, index)), noise_seed(voice_seed(seed, twin))},
                    .renew = true,
                    .twin_on = false,
                    .twin_quiet = 0,
                    .gains = {},
                    .expression = {}};
}

Playing::Playing(std::size_t index, std::uint64_t seed, QualityMode kind, std::array<Lane, 2> lanes)
    : lanes(std::move(lanes)), run(fresh_run(index, seed, kind)), index(index), seed(seed) {
  records.at = index % SLOTS;
}

bool Playing::audible() const { return peak >= 1e-6 || lanes[0].note_tail || lanes[1].note_tail || run.twin_on; }

void Playing::restart_model(QualityMode kind, double lfo_rate) {
  for (std::size_t k = 0; k < lanes.size(); ++k) {
    Lane& lane = lanes[k];
    if (kind == QualityMode::LO) {
      if (!lane.light_restart) continue;
      const std::uint64_t voice = index + k * SLOTS;
      const std::uint64_t mixed = voice_seed(seed, voice);
      const LfoStart start = lfo_start(mixed, lfo_rate);
      lane.light.start_at(start.rising, out_of_step(mixed, voice), zl58::voice::Inputs{}, start.voltage);
      lane.light_restart = false;
    } else if (!broken && lane.restore) {
      lane.voice.restore_rest(lane.rest);
      lane.drive = std::numeric_limits<double>::quiet_NaN();  // restored at a drive of 1
      if (kind == QualityMode::ULTRA) lane.voice.set_quality(zl58::voice::Quality::ULTRA);
      lane.restore = false;
    }
  }
}

void Playing::clear_tail() {
  tail_left.fill(0.0);
  tail_right.fill(0.0);
}

template <bool light>
void Playing::play_model(std::size_t frames, std::span<const double> input, const Mix& mix, double rate, bool gate,
                         bool restart) {
  clear(*this, frames);
  Pass pass(*this, mix, rate, input, silent_input(input), gate, restart);
  const bool twin = pass.twin();
  if constexpr (light) {
    for (std::size_t k = 0; k < (twin ? 2u : 1u); ++k) lanes[k].light.set_drive(mix.drive_gain);
  } else {
    drive_lanes(*this, mix, twin);
  }
  std::array<std::array<double, 2>, Pass::RUN> out;
  for (std::size_t from = 0; from < frames; from += Pass::RUN) {
    const std::size_t count = std::min(Pass::RUN, frames - from);
    pass.draw(from, count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t f = from + i;
      if constexpr (light) {
        out[i][0] = lanes[0].light.process(pass.inputs(0, f));
        if (twin) out[i][1] = lanes[1].light.process(pass.inputs(1, f));
      } else if (twin) {
        const Inputs& a = pass.inputs(0, f);
        const Inputs& b = pass.inputs(1, f);
        out[i] = zl58::voice::Voice::process_pair(lanes[0].voice, lanes[1].voice, a, b);
      } else {
        out[i][0] = lanes[0].voice.process(pass.inputs(0, f));
      }
    }
    for (std::size_t lane = 0; lane < (twin ? 2u : 1u); ++lane) pass.take(lane, count, &out[0][lane], 2);
  }
  pass.finish(frames, light);
}

template void Playing::play_model<true>(std::size_t, std::span<const double>, const Mix&, double, bool, bool);
template void Playing::play_model<false>(std::size_t, std::span<const double>, const Mix&, double, bool, bool);

bool Playing::pair_in_lanes(const Mix& mix) const {
  return active && run.kind != QualityMode::LO && zl58::lanes::width() >= 2 && (run.twin_on || mix.doubled) &&
         zl58::voice::Voice::alike(lanes[0].voice, lanes[1].voice);
}

void Playing::play(std::size_t frames, std::span<const double> input, double rate, const Mix& mix) {
  if (pair_in_lanes(mix)) {
    Playing* const self = this;
    play_team<false>(std::span<Playing* const>(&self, 1), frames, input, rate, mix);
  } else {
    play_alone(frames, input, rate, mix);
  }
}

void Playing::play_alone(std::size_t frames, std::span<const double> input, double rate, const Mix& mix) {
  if (!active) {
    clear(*this, frames);  // an idle voice is not run
  } else if (run.kind == QualityMode::LO) {
    play_model<true>(frames, input, mix, rate, gate, restart);
  } else {
    play_model<false>(frames, input, mix, rate, gate, restart);
  }
  restart = false;
  play_tail(frames, input, rate, mix);
}

namespace {

// What differs between the two models' teams: the lane's model, its group
// and how a chunk gives it the drive.
template <bool light>
struct Model;

template <>
struct Model<false> {
  using Voice = zl58::voice::Voice;
  using Group = zl58::voice::Group;
  static Voice& of(Lane& lane) { return lane.voice; }
  static Group& group(TeamGroups& g) { return g.full; }
  static bool alike(const Voice& a, const Voice& b) { return Voice::alike(a, b); }
  static void drive(Playing& p, const Mix& mix, bool twin) { drive_lanes(p, mix, twin); }
};

template <>
struct Model<true> {
  using Voice = zl58::light::Light;
  using Group = zl58::light::Group;
  static Voice& of(Lane& lane) { return lane.light; }
  static Group& group(TeamGroups& g) { return g.light; }
  static bool alike(const Voice& a, const Voice& b) { return Group::alike(a, b); }
  static void drive(Playing& p, const Mix& mix, bool twin) {
    for (std::size_t k = 0; k < (twin ? 2u : 1u); ++k) p.lanes[k].light.set_drive(mix.drive_gain);
  }
};

}  // namespace

template <bool light>
void Playing::play_team(std::span<Playing* const> team, std::size_t frames, std::span<const double> input,
                        double rate, const Mix& mix) {
  using M = Model<light>;
  if (team.size() == 1 && (light || !team[0]->pair_in_lanes(mix))) {
    team[0]->play_alone(frames, input, rate, mix);
    return;
  }
  std::array<PassRoom, SLOTS> passes;
  std::array<bool, SLOTS> twins{};
  std::array<typename M::Voice*, zl58::lanes::MAX> voice;
  std::array<std::array<const Inputs*, zl58::lanes::MAX>, Pass::RUN> inputs;
  std::array<std::array<double, zl58::lanes::MAX>, Pass::RUN> out;
  std::size_t n = 0;
  const bool silent = silent_input(input);
  for (std::size_t k = 0; k < team.size(); ++k) {
    Playing& p = *team[k];
    clear(p, frames);
    const Pass& pass = *std::construct_at(&passes[k].pass, p, mix, rate, input, silent, p.gate, p.restart);
    twins[k] = pass.twin();
    M::drive(p, mix, twins[k]);
    voice[n++] = &M::of(p.lanes[0]);
    if (twins[k]) voice[n++] = &M::of(p.lanes[1]);
  }
  // The inputs' records stay where they are over the chunk.
  for (std::size_t i = 0; i < Pass::RUN; ++i) {
    for (std::size_t k = 0, v = 0; k < team.size(); ++k) {
      inputs[i][v++] = passes[k].pass.record(0, i);
      if (twins[k]) inputs[i][v++] = passes[k].pass.record(1, i);
    }
  }
  if (team.size() > 1) {
    for (Playing* p : team) ++p->grouped;
  }
  // The lanes' characters and noise drawn side by side, where all drift
  // (one Mix: all or none) and the processor has the vectors.
  std::array<character::Character*, character::TOGETHER> characters;
  std::array<std::uint64_t*, character::TOGETHER> noises;
  std::size_t drawn_lanes = 0;
  bool draw_together = zl58::lanes::width() >= 2 && passes[0].pass.drifts();
  for (std::size_t k = 0; draw_together && k < team.size(); ++k) {
    draw_together = passes[k].pass.drifts() && drawn_lanes + (twins[k] ? 2 : 1) <= character::TOGETHER;
    if (draw_together) passes[k].pass.lanes_of(characters, noises, drawn_lanes);
  }
  for (std::size_t k = 0; draw_together && k < drawn_lanes; ++k) {
    draw_together = characters[k]->two_oscillators();
  }
  character::Drawn drawn;
  static_assert(Pass::RUN <= character::TOGETHER_RUN);

  typename M::Group& together = M::group(team[0]->groups);
  together.begin(std::span(voice.data(), n));
  for (std::size_t from = 0; from < frames; from += Pass::RUN) {
    const std::size_t count = std::min(Pass::RUN, frames - from);
    if (draw_together) {
      const Pass& first = passes[0].pass;
      character::Character::together(std::span(characters.data(), drawn_lanes),
                                     std::span(noises.data(), drawn_lanes), first.drift_depth(), first.rate(), count,
                                     drawn);
      for (std::size_t k = 0, column = 0; k < team.size(); ++k) {
        passes[k].pass.draw_expression(from, count);
        passes[k].pass.draw_lanes(from, count, drawn, column);
        column += twins[k] ? 2 : 1;
      }
    } else {
      for (std::size_t k = 0; k < team.size(); ++k) passes[k].pass.draw(from, count);
    }
    if constexpr (light) {
      together.process(std::span(inputs.data(), count), std::span(out.data(), count));
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        together.process(std::span(inputs[i].data(), n), std::span(out[i].data(), n));
      }
    }
    for (std::size_t k = 0, v = 0; k < team.size(); ++k) {
      passes[k].pass.take(0, count, &out[0][v++], zl58::lanes::MAX);
      if (twins[k]) passes[k].pass.take(1, count, &out[0][v++], zl58::lanes::MAX);
    }
  }
  together.end();
  for (std::size_t k = 0; k < team.size(); ++k) {
    Playing& p = *team[k];
    passes[k].pass.finish(frames, light);
    p.restart = false;
    p.play_tail(frames, input, rate, mix);
  }
}

void Playing::play_group(std::span<Playing* const> group, std::size_t frames, std::span<const double> input,
                         double rate, const Mix& mix) {
  // Teams of states of one model whose voices (both lanes of a doubled
  // slot) step alike, up to a vector group's worth of voices each; a team
  // renders its whole chunk in one group (zl58::voice::Group for the full
  // model, zl58::light::Group for LO) before the next team begins, its
  // filters kept in lanes from frame to frame.
  struct Team {
    std::array<Playing*, SLOTS> members;
    std::size_t count = 0;
    std::size_t voices = 0;
    bool light = false;
  };
  std::array<Team, SLOTS> teams;
  std::size_t count = 0;
  const auto alike = [](const Playing& a, const Playing& b, bool light) {
    return light ? Model<true>::alike(a.lanes[0].light, b.lanes[0].light)
                 : Model<false>::alike(a.lanes[0].voice, b.lanes[0].voice);
  };
  // Both lanes of a doubled slot, as Pass finds it.
  const auto voices_of = [&](const Playing& p) -> std::size_t { return p.run.twin_on || mix.doubled ? 2 : 1; };
  for (Playing* p : group.first(std::min(group.size(), SLOTS))) {
    if (!p->active) {
      p->play_alone(frames, input, rate, mix);
      continue;
    }
    const bool light = p->run.kind == QualityMode::LO;
    const std::size_t need = voices_of(*p);
    const bool twins_alike = light ? Model<true>::alike(p->lanes[0].light, p->lanes[1].light)
                                   : Model<false>::alike(p->lanes[0].voice, p->lanes[1].voice);
    if (need == 2 && !twins_alike) {
      p->play_alone(frames, input, rate, mix);
      continue;
    }
    std::size_t t = 0;
    while (t < count && !(teams[t].light == light && teams[t].voices + need <= zl58::lanes::MAX &&
                          alike(*teams[t].members[0], *p, light))) {
      ++t;
    }
    if (t == count) {
      teams[count++].light = light;
    }
    teams[t].members[teams[t].count++] = p;
    teams[t].voices += need;
  }
  // Where one group of five to seven voices of a model costs more than four
  // and the rest apart (its remainder bank as dear as a full one), it plays
  // apart.
  for (std::size_t t = 0, formed = count; t < formed; ++t) {
    Team& whole = teams[t];
    if (whole.voices <= 4 || whole.voices >= zl58::lanes::MAX) continue;
    static_assert(static_cast<int>(QualityMode::LO) == static_cast<int>(zl58::lanes::Model::LO) &&
                  static_cast<int>(QualityMode::HI) == static_cast<int>(zl58::lanes::Model::HI) &&
                  static_cast<int>(QualityMode::ULTRA) == static_cast<int>(zl58::lanes::Model::ULTRA));
    if (!zl58::lanes::split_groups(static_cast<zl58::lanes::Model>(whole.members[0]->run.kind))) continue;
    Team kept, rest;
    kept.light = rest.light = whole.light;
    for (std::size_t m = 0; m < whole.count; ++m) {
      Playing* p = whole.members[m];
      const std::size_t need = voices_of(*p);
      Team& to = kept.voices + need <= 4 ? kept : rest;
      to.members[to.count++] = p;
      to.voices += need;
    }
    if (kept.count == 0 || rest.count == 0) continue;
    whole = kept;
    teams[count++] = rest;
  }
  for (std::size_t t = 0; t < count; ++t) {
    const std::span<Playing* const> team(teams[t].members.data(), teams[t].count);
    if (teams[t].light) {
      play_team<true>(team, frames, input, rate, mix);
    } else {
      play_team<false>(team, frames, input, rate, mix);
    }
  }
}

void Playing::play_tail(std::size_t frames, std::span<const double> input, double rate, const Mix& mix) {
  std::fill_n(tail_left.begin(), frames, 0.0);
  std::fill_n(tail_right.begin(), frames, 0.0);
  if (!release) return;
  const std::size_t played = static_cast<std::size_t>(std::min<std::uint64_t>(release->remaining, frames));
  if (played > 0) {
    // The old model plays in the output buffers with its own run, gate off;
    // the state's own output is kept aside meanwhile.
    run.exchange(release->run);
    std::swap(left, tail_left);
    std::swap(right, tail_right);
    const double own_peak = peak;
    if (run.kind == QualityMode::LO) {
      play_model<true>(played, input, mix, rate, false, false);
    } else {
      play_model<false>(played, input, mix, rate, false, false);
    }
    std::swap(left, tail_left);
    std::swap(right, tail_right);
    peak = own_peak;
    run.exchange(release->run);
  }
  release->remaining -= played;
  if (release->remaining == 0) {
    restart_model(release->run.kind, lfo_rate);
    release.reset();
  }
}

}  // namespace zl58_plugin::engine
