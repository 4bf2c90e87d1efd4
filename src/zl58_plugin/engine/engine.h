// The audio engine: up to ten voice slots played from note events,
// expression and each block's settings, rendered into stereo audio.
//
// One thread owns an Engine (the host's audio thread, or an offline
// renderer) and calls it one call at a time; nothing on that path allocates
// or waits. Each slot's playing state sits behind its own lock, which the
// owning thread only ever tries, so that a worker or the helper holding it
// costs that slot one chunk and nothing else.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/expected.h"

#include "wrenfold_rt/parker.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58/panel.h"
#include "zl58_plugin/engine/clock.h"
#include "zl58_plugin/core/engine/controls.h"
#include "zl58_plugin/engine/crew.h"
#include "zl58_plugin/core/engine/drive.h"
#include "zl58_plugin/core/engine/event.h"
#include "zl58_plugin/engine/load.h"
#include "zl58_plugin/core/engine/modes.h"
#include "zl58_plugin/engine/playing.h"
#include "zl58_plugin/engine/spares.h"
#include "zl58_plugin/engine/voices.h"
#include "zl58_plugin/core/midi/expression.h"
#include "zl58_plugin/workers/budget.h"

namespace zl58_plugin::engine {

class Measurer;  // engine/probe.h
class Ahead;     // engine/ahead.h
struct AheadChain;

// A switch between LO and a full quality in progress: the old model rings
// out for `total` frames while its share fades linearly.
struct QualityTail {
  std::uint64_t remaining = 0;
  std::uint64_t total = 1;  // 5 ms, at least one frame
  double level = 1.0;       // the output level at the switch
  zl58::panel::Panel panel;  // the old calibrated panel
  QualityMode old = QualityMode::HI;
};

// The most frames the LO delay can hold: the full model's latency minus the
// LO model's at any rate.
inline constexpr std::size_t LO_DELAY_MAX = 32;

// The sample rates a voice can be prepared at, in Hz: settling takes time in
// proportion to the rate, and far below the range never comes to rest.
inline constexpr double MIN_SAMPLE_RATE = 8000.0;
inline constexpr double MAX_SAMPLE_RATE = 768000.0;

// --- The engine ---------------------------------------------------------------

class Engine {
 public:
  using Clock = engine::Clock;
  using Now = engine::Now;

  // An idle engine: no slots until prepared, the start settings.
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Builds the ten slots and the spares for `sample_rate` with per-voice
  // randomness from `seed`; at the same rate only a new seed rebuilds the
  // voices in place. Runs on a thread of its own with a large stack (here
  // when none can be started) and returns when done. An error, and nothing
  // changed, for a rate outside MIN_SAMPLE_RATE..MAX_SAMPLE_RATE (NaN
  // included). Not while a block renders. With `helpers`, that many more
  // such threads settle the slots and spares beside it (an offline render
  // prepares on the workers it holds); they are the same with any number.
  base::expected<void, std::string> prepare(std::uint64_t seed, double sample_rate, std::size_t helpers = 0);

  // Takes the block's settings; equal settings change nothing.
  void set(const Controls& controls);
  // Recomputes the calibrated panel, the wanted rest states and the output
  // level, and gives the panel to every slot that is free.
  void apply();
  void event(const Event& event);
  // The engine as what the expression state sends its events to.
  midi::expression::Receiver receiver() {
    return {this, [](void* engine, const Event& e) { static_cast<Engine*>(engine)->event(e); }};
  }
  // Releases every key; the voices ring out.
  void release_all();
  // Ends an all-sound-off once the output has faded out.
  void settle();

  // Voices allowed: VOICES clamped to 2..10, at most the slots.
  std::size_t voices() const;
  // Slots a mono or unison note drives: voices() in unison, 1 in mono (0
  // without slots), 0 in poly.
  std::size_t instruments() const;
  // The held key that sounds under the note priority.
  std::optional<std::uint8_t> top_key() const;

  // The calibrated panel with the MOD wheel at `wheel`.
  zl58::panel::Panel panel_at(double wheel) const;
  zl58::panel::Panel panel() const { return panel_at(wheel_); }

  // Gives slot `index`'s playing state its panel (`panel` unless its own
  // expression moves its wheel), its quality and its character's tolerances.
  void voice_panel(std::size_t index, Playing& playing, const zl58::panel::Panel& panel);
  // Routes slot `index`'s expression into its playing state.
  void express(std::size_t index, Playing& playing);

  // Fills `left` and `right` (frames: the shorter of the two) from the
  // slots, with `input` as the external signal (missing frames count as 0);
  // every output sample is finite.
  void render(std::span<const float> input, std::span<float> left, std::span<float> right);
  // The instant by which the block's voices should be done; none offline.
  // Called once per block before the first render.
  void set_deadline(std::optional<Clock::time_point> deadline);
  // The block's bookkeeping after its last render; gives the gate lamp: 1
  // when a slot's gate is on, else 0.
  float end_block(std::size_t frames);

  // --- AUTO GAIN
  // Attaches the instrument's calibration in place of any before: the
  // engine's sample rate, now and at every new rate, lets it measure, and
  // the helper thread measures for it, woken when it asks.
  void calibrate_with(const drive::Calibration& calibration);
  const drive::Calibration* calibration() const { return calibration_.get(); }
  // A loaded curve: in force at once, any trim gliding back at the level's
  // pace.
  void set_curve(const wrenfold_stereo::auto_gain::Points& points);
  // A measured curve for the sound playing: the level takes its new value
  // at once and a trim carries the old one, gliding out over about 300 ms,
  // so that the output does not jump.
  void refine_curve(const wrenfold_stereo::auto_gain::Points& points);
  // The correction in dB at the DRIVE in force: 0 unless AUTO GAIN is on
  // and DRIVE above 0.
  double auto_trim() const;
  const wrenfold_stereo::auto_gain::Points& curve() const { return curve_; }

  // Returns released slots to rest (while bypassed and faded out).
  void rest_released();
  // Returns slot `index` (its playing state locked by the caller) to rest;
  // false when that cannot be done now.
  bool restore(std::size_t index, Playing& playing);
  // Gives slot `index` (its playing state locked by the caller) a spare's
  // settled circuit; false when no spare can be had now.
  bool restore_circuit(std::size_t index, Playing& playing);

  // Posts the wanted rest states to the spares when they changed; never
  // waits (a busy request is posted by a later call).
  void ask_rests();
  // Takes rest states the spares made since the last call into the slots;
  // never waits (busy slots are served by a later call).
  void refresh_rests();

  // Starts the helper thread "zl58-helper", which keeps the spares made for
  // the settings in force and runs the helper jobs; nothing when it runs or
  // cannot be started. The engine stops and joins it when it goes.
  void start_helper();
  bool has_helper() const { return helper_ != nullptr; }
  // Adds a job to every pass of the helper thread, from the next pass on.
  void add_helper_job(HelperJob job);
  // What wakes the helper early: unpark() it from any thread, never
  // blocking (for jobs that get work from elsewhere); never park on it. It
  // stays valid after the helper stops.
  std::shared_ptr<wrenfold_rt::Parker> helper_parker() const;
  // Whether the helper is asleep between passes.
  bool helper_asleep() const { return helper_shared_->asleep.load(std::memory_order_acquire); }
  // The helper's sleeps; tests shorten or lengthen them. Before start_helper.
  void set_helper_pacing(HelperPacing pacing) { pacing_ = pacing; }

  // --- voice workers
  // Starts the voice workers for at most `limit` of them (the budget decides
  // how many; none without POLY) with the host's largest block `period`
  // (none offline); gives how many run. The same limit and period again keep
  // the running pool. On the host's main thread, never the audio thread.
  unsigned start_workers(std::size_t limit, std::optional<std::chrono::nanoseconds> period);
  // Drops the workers (their threads are joined here).
  void stop_workers();
  // The end-of-block step on the audio thread: installs a pool the helper
  // has built, gives up one whose size is out of date and tells the crew
  // what is wanted. Constant time, never blocks; called by end_block.
  void tend_workers();
  // The installed pool's workers; 0 without one.
  unsigned workers() const;

  // --- offline: voices rendered ahead of the mix
  // Starts `workers` ordinary threads that render the voices in groups of
  // slots, each group on its own, in place of the pool (nothing else here
  // uses them); offline only, after prepare and before the first block.
  // Gives how many run. With no promise (below) every chunk is handed over
  // as the engine's thread comes to it.
  unsigned start_ahead(unsigned workers);
  // The caller promises that the next `frames` frames bring no event, no
  // change of settings and no input, in whole blocks of CHUNK multiples:
  // groups of held slots may render that far ahead of the mix.
  void promise_steady(std::uint64_t frames) { steady_until_ = position_ + frames; }
  // A promise was broken (the samples may differ from a render without
  // workers); the offline render reports it as a failure.
  bool ahead_broken() const { return ahead_broken_; }
  // Chunks of slot groups rendered ahead so far (for tests).
  std::uint64_t ahead_chunks() const;
  // The crew the helper thread tends (Crew::tend on every pass).
  const std::shared_ptr<Crew>& crew() const { return crew_; }
  // Draws workers from `budget` instead of the process's (tests). Only
  // while no workers run.
  void set_budget(workers::budget::Budget& budget);

  // Bit i for each active slot i (bits above 31 fold into 31); in mono
  // (neither poly, unison nor DOUBLE) the one bit sits at the voice's place.
  std::uint32_t sounding_voices() const;
  // Nothing to render: no slot active, the VCA not held ON, no fade and no
  // quality switch running.
  bool idle() const;

  // --- what the rest of the instrument reads
  const Controls& controls() const { return controls_; }
  std::span<const Slot> slots() const { return slots_; }
  float bend() const { return bend_; }
  float wheel() const { return wheel_; }
  float pressure() const { return pressure_; }
  float timbre() const { return timbre_; }
  double sample_rate() const { return sample_rate_; }
  std::uint64_t seed() const { return seed_; }
  std::uint32_t latency() const { return latency_; }
  double level_target() const { return level_target_; }
  double level() const { return level_; }  // the glided output level
  double trim() const { return trim_; }
  std::uint64_t panel_generation() const { return panel_generation_; }
  std::uint64_t rests_generation() const { return rests_generation_; }
  const std::optional<RestRequest>& wanted_rests() const { return wanted_rests_; }
  const Busy& busy() const { return busy_; }
  double fade() const { return fade_; }
  std::size_t lo_delay_frames() const { return lo_delay_len_; }
  bool quality_switching() const { return tail_.has_value() || declick_.start || declick_.remaining > 0; }

  const std::optional<RestRequest>& asked_rests() const { return asked_rests_; }
  Spares& spares() const { return *spares_; }

  // The clock behind deadlines, load measurement and the spares' wait for
  // settings to stand still; tests replace it.
  void set_clock(Now now);
  // What settles the full voices of the slots and the spares: made_voice,
  // or in tests a cheaper maker.
  void set_voice_maker(VoiceMaker maker);

  // Preparation's work, on the calling thread.
  void prepare_here(std::uint64_t seed, double sample_rate, std::size_t parts);

 private:

  zl58::panel::Panel wheeled(double wheel) const;  // panel_at before calibration
  void poly_on(std::uint8_t note);
  void mono_note(std::uint8_t note, bool on, std::size_t count);
  void unhold(std::uint8_t note);
  void follow_sounding(bool first);
  void all_sound_off();
  void reset_controllers();
  void note_expression(const Event::NoteExpression& e);
  double lock_trim(const zl58::panel::Panel& wheeled, const zl58::panel::Panel& calibrated) const;

  // --- rendering
  void bring_up(std::size_t index, Playing& playing);
  // Renders the active slots' voices for `frames` into the sums; with
  // `tail`, every slot's quality tail too.
  template <bool tail>
  void run(std::size_t frames, const Mix& mix);
  // run<false> on the groups of the threads rendering ahead (ahead.cc).
  void run_ahead(std::size_t frames, const Mix& mix);
  // Whether slot group `chain` of the threads rendering ahead may render
  // on its own from the next chunk on: everything hand_over would do there
  // is done already and holds until the promise ends.
  bool steady(const AheadChain& chain) const;
  // The slot's state taken into its playing state before a chunk renders.
  void hand_over(std::size_t index, Playing& playing, const Mix& mix);
  // A rendered chunk (`left` none when it cannot be read) taken into the
  // slot and the voices' sums.
  void take_back(Slot& slot, bool rendered, std::size_t frames, const double* left, const double* right, double peak);
  // One output frame from the voices' sums: fade, level and trim (which
  // glide on, unless `glide` is false where gains_hold).
  template <bool lo, bool glide = true>
  std::array<float, 2> faded(double left, double right);
  // Advances the fade, the level glide and the trim by one frame.
  void glide_gains();
  // Whether glide_gains leaves the fade, the level and the trim as they are
  // (then it does so at every frame until they change).
  bool gains_hold() const;
  // One output frame while a quality switch runs: the old model's tail and
  // the de-click ramp added.
  std::array<float, 2> quality_output(std::array<float, 2> frame, double tail_left, double tail_right);
  std::array<float, 2> delayed(std::array<float, 2> frame);  // through the LO delay
  void end_quality_tail();

  // --- settings and notes
  std::vector<Slot> slots_;
  Controls controls_;
  std::array<std::uint8_t, 128> held_{};
  std::size_t held_len_ = 0;
  std::uint64_t counter_ = 0;
  std::array<midi::expression::Expression, 128> notes_{};
  float bend_ = 0.0f, wheel_ = 0.0f, pressure_ = 0.0f, timbre_ = 0.0f;
  std::optional<std::uint8_t> sounding_;
  std::uint64_t panel_generation_ = 0;
  std::uint64_t rests_generation_ = 0;
  std::uint64_t seed_ = 0;
  double sample_rate_ = 0.0;
  std::uint32_t latency_ = 0;
  zl58::panel::Panel panel_;  // the shared calibrated panel
  std::optional<RestRequest> wanted_rests_;
  std::optional<RestRequest> asked_rests_;  // last posted to the spares
  std::uint64_t rests_seen_ = 0;            // the spares' fill count last taken in
  bool wake_helper_ = false;

  // --- output
  double level_target_ = 1.0, level_ = 1.0;
  double trim_ = 1.0;
  // AUTO GAIN corrections (dB) at DRIVE 6, 12, 18, 24 dB; the calibration's
  // start curve until it publishes another.
  wrenfold_stereo::auto_gain::Points curve_ = wrenfold_stereo::auto_gain::DEFAULT_POINTS;
  std::unique_ptr<drive::Calibration> calibration_;
  std::shared_ptr<Measurer> measurer_;  // a helper job once attached
  // Registers the running helper with the calibration to be woken by it.
  void wake_for_calibration();
  bool silencing_ = false;
  bool released_ = false;
  std::uint64_t silent_frames_ = 0;
  std::size_t mono_place_ = 0;  // the mono voice's placement index
  double level_coeff_ = 1.0;       // 10 ms level glide
  double trim_coeff_ = 1.0;
  double trim_slow_ = 1.0;         // the trim's 300 ms coefficient
  double fade_ = 0.0;              // 0..1
  std::array<double, 2> fade_step_{1.0, 1.0};  // 10 ms (on, off, bypass), 5 ms (all-sound-off)

  // --- quality switches
  std::optional<QualityTail> tail_;
  struct Declick {
    double left = 0.0, right = 0.0;  // the step to remove
    std::uint64_t remaining = 0, total = 1;
    bool start = false;  // measure the step at the next frame
  } declick_;
  std::array<float, 2> last_frame_{};  // the previous chunk's last output frame
  std::array<std::array<float, 2>, LO_DELAY_MAX> lo_delay_{};
  std::size_t lo_delay_len_ = 0, lo_delay_pos_ = 0;

  // --- the chunk's buffers
  std::array<double, CHUNK> input_{}, sum_left_{}, sum_right_{}, tail_left_{}, tail_right_{};

  // --- block bookkeeping
  std::optional<Clock::time_point> deadline_;
  std::optional<Clock::time_point> block_start_;
  std::uint64_t skipped_ = 0, skipped_at_start_ = 0;
  Busy busy_;

  Now now_ = &Clock::now;
  VoiceMaker make_voice_ = &made_voice;

  // --- spares and the helper (the helper goes first, before what it uses)
  std::shared_ptr<Spares> spares_;
  std::shared_ptr<HelperShared> helper_shared_;
  HelperPacing pacing_;
  std::unique_ptr<Helper> helper_;

  // --- voice workers
  std::unique_ptr<VoicePool> pool_;
  std::shared_ptr<Crew> crew_;
  std::size_t worker_limit_ = 0;
  std::optional<std::chrono::nanoseconds> worker_period_;
  std::size_t applied_ = 0;  // the `want` last passed to the crew

  // --- rendering ahead (offline); the threads go first, before the slots
  // they render
  std::uint64_t position_ = 0;      // frames rendered since preparation
  std::uint64_t steady_until_ = 0;  // the promise's end
  std::uint64_t changes_ = 0;       // events and changes of settings so far
  bool ahead_broken_ = false;
  std::unique_ptr<Ahead> ahead_;
};

}  // namespace zl58_plugin::engine
