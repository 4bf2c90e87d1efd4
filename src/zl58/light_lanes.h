// Several voices of the LO model stepped side by side over several samples
// (an engine's chunk): the mixer, the filter, the half-band stages around
// it and the amplifier run one voice in each lane of a vector, kept there
// from begin to end; free-running oscillators run in lanes too, given back
// to their voices for any other step, and so do the LFOs' steps without a
// trigger's pull or a turn (several samples' at once, before the control
// steps that read them), and the envelopes and the filters' converters of
// the control steps. The rest of the control step and oscillators held
// by a reset or synced run per voice as in Light::process. Every voice
// gives what its own process would, bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "zl58/env_lanes.h"
#include "zl58/halfband_lanes.h"
#include "zl58/lanes.h"
#include "zl58/light.h"
#include "zl58/light_control_lanes.h"

namespace zl58::light {

class Group {
 public:
  // Whether two voices can share a group: the same filter oversampling,
  // its first decimator at the same phase.
  static bool alike(const Light& a, const Light& b) {
    return a.steps.factor == b.steps.factor && a.steps.down11.phase() == b.steps.down11.phase();
  }

  // 1 .. lanes::MAX voices, alike, none twice; the span must outlive the
  // group's use. Between begin and end only process may use the voices
  // (their filters and half-band stages live in the lanes): any other
  // change to a voice comes after end.
  void begin(std::span<Light* const> voices);
  // out[k] = voices[k]->process(*inputs[k]) for every voice of begin.
  void process(std::span<const voice::Inputs* const> inputs, std::span<double> out);
  // The same for several samples in a row, sample i's inputs inputs[i] and
  // outputs out[i] (the first of each for the voices of begin): one call
  // for a run of samples where one a sample set up its own.
  using Frame = std::array<const voice::Inputs*, lanes::MAX>;
  void process(std::span<const Frame> inputs, std::span<std::array<double, lanes::MAX>> out);
  // The filters, stages and amplifiers go back to the voices.
  void end();

  // Whether groups of four lanes run in AVX-512's encoding, the same
  // vectors with twice the registers: where the processor has it and
  // tests have not turned it off (allow_fours_in_avx512(false) runs the
  // AVX2 form; only between renders, as lanes::force_width).
  static bool fours_in_avx512();
  static void allow_fours_in_avx512(bool allow);

  template <std::size_t ROWS>
  using Rows = resample::LaneRows<ROWS>;
  template <std::size_t N>
  using Ring = resample::LaneRing<N>;

  // The filter's states and coefficients in lanes; `bandpass` is all bits
  // set in a lane whose BAND-PASS is on.
  // The amplifier's states and values too.
  enum State : std::size_t {
    S1, S2, FB, LP0, LP1, BP0, BP1, HP,  // the filter
    INPUT_CAP, INPUT_CURRENT, OUTPUT_CAP, OUTPUT_CURRENT, OPAMP,  // the amplifier
    STATES
  };
  // First what a control step sets, then what the panel and rate set.
  enum Coefficient : std::size_t {
    G, K0, Q, G0, SHARPEN, SAT_GAIN, SAT_LIMIT, HELD, FB_GAIN,  // the filter
    COUPLING, R_IN, INV_VT2, GAIN, OFFSET,  // the amplifier's bias
    MODE, BANDPASS,  // the filter
    INPUT_STEP, OUTPUT_STEP, OUTPUT_NORM, SLEW, VCA_OFFSET,  // the amplifier
    COEFFICIENTS
  };

  // Each oscillator's lanes: its phase (kept in lanes while it runs free,
  // given back to the voice for its other steps and at end, with the ideal
  // ramp and pulse there), then its Shape (the voice's own from one control
  // step to the next); RAMP_HEARD and PULSE_ACTIVE all bits set where they
  // hold.
  enum Oscillator : std::size_t {
    PHASE,
    INC, PERIOD, DUTY, BOTTOM, SPAN, HEIGHT, RAMP_HEARD, PULSE_ACTIVE,
    OSCILLATOR_ROWS
  };
  // The mixer's lanes: the outputs of oscillators that do not run free, the
  // pots, couplings and summer, the couplings' states (kept in lanes from
  // begin to end) and the sample's inputs; FREE all bits set where the
  // oscillators run in lanes.
  enum Mixer : std::size_t {
    RAMP1, PULSE1, RAMP2, PULSE2,
    LEFT1, RIGHT1, LEFT2, RIGHT2, LEFT_EXT, RIGHT_EXT,
    COEFF1, COEFF2, COEFF_EXT, GAIN1, GAIN2, GAIN_EXT, DRIVE,
    CAP1, CAP2, CAP_EXT, EXT_LAST,
    EXTERNAL, NOISE, FREE,
    MIXER_ROWS
  };

  // The LFOs' lanes: the triangle's voltage, direction and trigger state
  // (kept in lanes from begin to end; the voice's voltage is brought up to
  // date for its control steps, and all of them for its steps alone and at
  // end), its pull (the voice's own), whether a step is plain (then it runs
  // in lanes), the settings and the step. Only the control steps read the
  // LFOs: their steps wait, up to LFO_PENDING samples, for the next one.
  static constexpr std::size_t LFO_PENDING = 32;
  enum Lfo : std::size_t {
    LFO_V, LFO_RISING, LFO_TRIGGERED, LFO_PULL, LFO_PLAIN,
    LFO_RISE, LFO_FALL, LFO_UPPER, LFO_LOWER, LFO_DT,
    LFO_ROWS
  };

  // The filters' converters of a sample's due control steps, one in each
  // lane in the order of the steps: the summers' fields, node voltages,
  // last outputs and resonance networks; then what the converters give:
  // each summer's output, CHANGED all bits set where it moved, and there
  // the filter's coefficients.
  enum FilterConverter : std::size_t {
    IN1, IN2, FREQUENCY, MODULATION, MODULATION_R, NODE, LAST, RATE, RESONANCE, LAW_Q,
    CV, CHANGED, CONV_G, CONV_K0, CONV_G0, CONV_SHARPEN, CONV_SAT_GAIN, CONV_SAT_LIMIT,
    CONVERTER_ROWS
  };

  // What the lanes hold over the group's samples.
  struct Bank {
    Rows<STATES> state{};
    Rows<COEFFICIENTS> coefficients{};
    std::array<Rows<OSCILLATOR_ROWS>, 2> oscillators{};
    Rows<MIXER_ROWS> mixer{};
    Rows<LFO_ROWS> lfo{};
    Rows<CONVERTER_ROWS> converters{};  // filled anew for each sample's control steps
    const double* sinc = nullptr;  // the voices' shared step table
    Ring<20> up39;  // HalfbandUp<39>: windows of 20
    Ring<6> up11;   // HalfbandUp<11>: windows of 6
    Ring<11> down11;
    Ring<39> down39;
    std::size_t factor = 1;
    std::size_t voices = 0;  // the group's; the lanes beyond are idle
    // Whether any and all voices of each block have BANDPASS on.
    struct Blocks {
      bool any = false;
      bool all = false;
    };
    std::array<Blocks, lanes::MAX / 2> bandpass{};
    // Whether any and all voices of each block have FREE set, and whether
    // any has each oscillator's PULSE_ACTIVE (brought up to date where
    // those rows change): the oscillators' lane steps skip what no lane
    // needs.
    std::array<Blocks, lanes::MAX / 2> free{};
    std::array<std::array<bool, lanes::MAX / 2>, 2> any_pulse{};
    // The trigger inputs of the samples whose LFO steps are still to come.
    Rows<LFO_PENDING> lfo_triggers{};
    std::size_t lfo_pending = 0;
    std::array<double, lanes::MAX> amp_in{};  // the amplifiers' own inputs
    std::array<double, lanes::MAX> out{};     // the amplifiers' outputs

    // Every field as a new bank's but the rings' rows, which begin fills
    // (take, then the idle lanes' copy) in every lane the blocks read
    // before any step reads them: clearing them, half the bank, cost more
    // than the rest of begin.
    void clear_but_ring_rows();
  };
  // The LFOs' steps of a block of lanes from a pending sample on, up to
  // the first sample where a step is not plain (see light_lanes.cc).
  using LfoSteps = std::size_t (*)(Bank&, std::size_t block, std::size_t from);

 private:
  // process's sample.
  void step(const voice::Inputs* const* inputs, double* out);
  void load(std::size_t k);
  void store(std::size_t k);
  void refresh(std::size_t k);
  // What a control step of voice k sets into its lanes: the filter's
  // coefficients (only where its converter moved them), then the
  // amplifier's bias and, with `shapes`, the oscillators' shapes.
  void refresh_filter(std::size_t k);
  void refresh_control(std::size_t k, bool shapes);
  // Voice k's oscillators from the lanes back to the voice.
  void give_back(std::size_t k);
  // Voice k's LFO into its lanes, and back.
  void take_lfo(std::size_t k);
  void give_lfo(std::size_t k);
  // Every LFO's pending steps: the plain ones in lanes, the others alone.
  void catch_up_lfos();
  // Bank::free and any_pulse from their rows.
  void flag_blocks();

  std::span<Light* const> voices_;
  std::size_t width_ = 1;  // lanes per block; 1 runs every voice alone
  // The lane steps over every block, at the group's width.
  using LaneStep = void (*)(Bank&, std::size_t);
  LaneStep chains_ = nullptr;
  LfoSteps lfos_ = nullptr;
  LaneStep converters_ = nullptr;
  Bank bank_;
  std::array<bool, lanes::MAX> owned_{};  // the lanes hold the voice's free-running oscillators
  // Light::count on the group's counters (the voices' own are brought up
  // to date for their control steps and at end): the samples since begin,
  // each voice's sample of its next regular control step and of its last
  // one (since = samples - from), the gate of its last control step, and
  // its panel's SYNC.
  unsigned samples_ = 0;
  std::array<unsigned, lanes::MAX> next_{};
  std::array<unsigned, lanes::MAX> from_{};
  std::array<bool, lanes::MAX> gates_{};
  std::array<bool, lanes::MAX> sync_{};
  std::array<env::Member, 2 * lanes::MAX> envs_;  // the envelopes of a sample's control steps
  ConverterLanes vcos_;  // and their oscillators' converters
};

}  // namespace zl58::light
