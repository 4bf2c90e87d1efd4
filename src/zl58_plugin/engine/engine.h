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
#include <limits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "base/poison_mutex.h"
#include "wrenfold_stereo/auto_gain.h"
#include "wrenfold_stereo/place.h"
#include "zl58/calibration.h"
#include "zl58/light.h"
#include "zl58/panel.h"
#include "zl58/voice.h"
#include "zl58_plugin/engine/character.h"
#include "zl58_plugin/midi/expression.h"
#include "zl58_plugin/workers/cores.h"
#include "zl58_plugin/workers/pool.h"

namespace wrenfold_rt {
class Parker;
}

namespace zl58_plugin::engine::drive {
class Calibration;
class Measurer;
}

namespace zl58_plugin::engine {

// --- Worker policy: how many worker threads the machine affords ------------

// The fewest workers a machine with `all` CPUs is given however many
// instances run: 0 up to 2 CPUs, 1 for 3 to 7, then one more for every three
// CPUs up to 4 (from 14 CPUs on).
unsigned worker_floor(unsigned all);

// The machine's total of workers for `instances` running instances: one CPU
// stays with each instance's audio thread and two with everything else, but
// never fewer than worker_floor.
unsigned budget_workers(const workers::cores::Cores& cores, unsigned instances);
unsigned budget_workers(unsigned instances);  // on this machine

// The most workers one instance may use: the fast cores but two, or
// worker_floor if that is more.
unsigned instance_cap(const workers::cores::Cores& cores);
unsigned instance_cap();  // on this machine

// --- Settings: the record taken once a block from the parameter set ---------

// Which held key a mono or unison voice plays.
enum class NotePriority : std::uint8_t { LOW = 0, LAST = 1, HIGH = 2 };

// LO plays the cheap model; HI and ULTRA the full model at its two accuracies.
enum class QualityMode : std::uint8_t { LO = 0, HI = 1, ULTRA = 2 };

// The block's settings. Compared as a whole to notice a change: floating
// fields compare by value, so a NaN anywhere counts as a change every block.
// Default-constructed it holds the engine's start settings.
struct Controls {
  zl58::panel::Panel panel;
  double bend_range = 2.0;  // semitones, 0..12
  bool enabled = true;      // bypass off
  bool poly = false;
  std::size_t voices = 8;  // 2..10
  double entropy = 0.05;   // 0..1
  double spread = 0.0;     // 0..1
  double inner = 0.0;      // 0..1
  wrenfold_stereo::place::Placement placement = wrenfold_stereo::place::Placement::EVEN;
  bool lock = false;
  double level = 0.0;  // dB
  bool unison = false;
  double double_ = 0.0;  // detune of the doubled voice in semitones (cents / 100), 0..1
  bool doubled = false;
  NotePriority note_priority = NotePriority::LAST;
  bool retrigger = true;
  double drive = 0.0;  // dB, 0..24
  bool auto_gain = true;
  QualityMode quality = QualityMode::HI;
  zl58::calibration::Calibration calibration = zl58::calibration::Calibration::MEASURED;
  zl58::calibration::Law law = zl58::calibration::Law::EVEN;  // VCO FREQUENCY law
  bool reference_lfo = false;  // LFO RANGE is REFERENCE
  midi::expression::Reach reach;

  bool operator==(const Controls&) const = default;
};

// --- Events -----------------------------------------------------------------

// One engine event. Built from any of its variants:
// `engine.event(Event::Note{60, true})`.
struct Event {
  struct Note {
    std::uint8_t note = 0;
    bool on = false;
  };
  struct Bend {
    float value = 0.0f;  // -1..1
  };
  struct Wheel {
    float value = 0.0f;  // 0..1
  };
  struct ResetControllers {};
  struct ReleaseAll {};
  struct AllSoundOff {};
  struct NoteExpression {
    std::uint8_t note = 0;
    float pressure = 0.0f;  // 0..1
    float timbre = 0.0f;    // -1..1
    float bend = 0.0f;      // semitones
  };
  struct Pressure {
    float value = 0.0f;  // 0..1
  };
  struct Timbre {
    float value = 0.0f;  // -1..1
  };

  // In tag order, 0 to 8.
  using Variant =
      std::variant<Note, Bend, Wheel, ResetControllers, ReleaseAll, AllSoundOff, NoteExpression, Pressure, Timbre>;

  template <class V>
    requires std::is_constructible_v<Variant, V>
  Event(V v) : variant(std::move(v)) {}  // NOLINT(google-explicit-constructor): a variant stands for its event

  std::size_t tag() const { return variant.index(); }

  Variant variant;
};

// --- Mix: the rendering values derived from Controls ------------------------

struct Mix {
  midi::expression::Reach reach;
  double depth = 0.0;         // entropy depth, 0..2
  double floor = 0.0;         // entropy floor
  double amount = 0.0;        // the larger of floor and depth
  double spread = 0.0;        // WIDTH
  double inner = 0.0;         // INNER, 0..1
  double bend_offset = 0.0;   // volts
  double key_shift = 0.0;     // volts
  double double_cents = 0.0;  // 0..100
  double drive_gain = 1.0;    // linear
  std::size_t voices = 2;     // 2..10
  std::optional<wrenfold_stereo::place::Placement> placement;  // none: DOUBLE in mono
  bool doubled = false;
  bool single = false;  // neither poly, unison nor doubled

  bool operator==(const Mix&) const = default;

  // As plain words, for handing to other threads through atomics: depth,
  // floor, amount, spread, inner, bend offset, key shift, double cents, drive
  // gain, placement (-1 for none, else its code), voices, doubled (0 or 1),
  // single (0 or 1), then the four reach values.
  static constexpr std::size_t WORDS = 17;
  std::array<double, WORDS> to_array() const;
  static Mix from_array(const std::array<double, WORDS>& words);
};

Mix mix_of(const Controls& controls, float bend);

// The entropy depth of ENTROPY `entropy` (0..1): nothing below 5 %, then
// rising to 2 at 100 %.
double entropy_depth(double entropy);

// `panel` with its ten toleranced knobs moved by the character's knob
// tolerances at entropy depth `depth`, each clamped to 0..1: VCO 1 and VCO 2
// pulse width, ENV 1 and ENV 2 attack, decay and sustain, LFO rate, VCF
// resonance.
zl58::panel::Panel entropy_panel(const zl58::panel::Panel& panel, const character::Character& character, double depth);

// --- Seeds: every voice's randomness comes from the instance's seed ---------

// The seed of voice `index` (slots 0..9, their twins 10..19).
std::uint64_t voice_seed(std::uint64_t seed, std::uint64_t index);
// The noise generator's start state for a voice seed; always odd.
std::uint64_t noise_seed(std::uint64_t voice_seed);

// Where a voice's LFO starts: its direction and its capacitor voltage
// between the thresholds of LFO RATE `lfo_rate`.
struct LfoStart {
  bool rising = true;
  double voltage = 0.0;
};
LfoStart lfo_start(std::uint64_t voice_seed, double lfo_rate);
// The oscillators' start phases of voice `index`; none for voice 0.
std::optional<std::array<double, 2>> out_of_step(std::uint64_t voice_seed, std::uint64_t index);

// --- Rest states ------------------------------------------------------------

// The settings a set of rest states is made for.
struct RestRequest {
  double sample_rate = 0.0;
  std::uint64_t seed = 0;
  double entropy = 0.0;
  zl58::panel::Panel panel;  // calibrated

  bool operator==(const RestRequest&) const = default;
};

// --- Playing: a slot's playing state -----------------------------------------

inline constexpr std::size_t SLOTS = 10;  // voice slots after preparation
inline constexpr std::size_t CHUNK = 128;  // the most frames rendered at once

// A voice's expression: the targets taken each chunk and the current values
// that glide toward them.
struct Glides {
  double pressure_target = 0.0;
  double timbre_target = 0.0;
  float bend_target = 0.0f;
  double pressure = 0.0;
  double timbre = 0.0;
  float bend = 0.0f;
};

// What a quality switch sets aside so that the old model can ring out while
// the new one plays: everything that runs a model besides the models.
struct QualityRun {
  QualityMode kind = QualityMode::HI;  // the model the state plays
  std::array<character::Character, 2> characters;
  std::array<std::uint64_t, 2> noise{};  // each lane's noise generator
  bool renew = true;                     // the next expression is taken at once
  bool twin_on = false;                  // lane 2 sounds
  std::uint64_t twin_quiet = 0;          // frames lane 2 has stayed silent since DOUBLE went off
  std::array<wrenfold_stereo::place::Gains, 2> gains;  // current gains of lane 1 and lane 2
  Glides expression;

  void exchange(QualityRun& other) { std::swap(*this, other); }
};

// The run of slot `index` (voice and twin) of an engine with seed `seed`,
// playing `kind`, as it starts: the voices' characters and noise seeds.
QualityRun fresh_run(std::size_t index, std::uint64_t seed, QualityMode kind);

// The old model of a slot playing out after a quality switch.
struct QualityRelease {
  QualityRun run;
  std::uint64_t remaining = 0;  // frames still to play
};

// One lane of a slot: a complete voice of the circuit, as the full model
// with its rest state and as the light model.
struct Lane {
  zl58::voice::Voice voice;
  zl58::voice::RestState rest;
  zl58::light::Light light;
  double drive = std::numeric_limits<double>::quiet_NaN();  // the gain the full voice was last given
  bool restore = false;        // the full voice is to return to its rest state
  bool light_restart = false;  // the light model is to start afresh
  bool note_tail = false;      // started from a note and may still ring
};

// --- Making voices: slow, never on the audio thread ---------------------------

// A clone of the process's voice for `sample_rate`: built from the default
// panel the first time a rate is asked for, and kept for good.
zl58::voice::Voice prototype(double sample_rate);

// Voice `index` (slots 0..9, twins 10..19) of an engine with seed `seed`,
// given `panel` and settled at rest with the voice's own LFO start and
// oscillator phases. Its noise generator starts at noise_seed(voice_seed(seed,
// index)).
zl58::voice::Voice made_voice(std::uint64_t seed, std::uint64_t index, const zl58::panel::Panel& panel,
                              double sample_rate);
// The LO model of the same voice, started the same way.
zl58::light::Light made_light(std::uint64_t seed, std::uint64_t index, const zl58::panel::Panel& panel,
                              double sample_rate);

// What makes a settled full voice: made_voice, or in tests a cheaper maker.
using VoiceMaker = zl58::voice::Voice (*)(std::uint64_t seed, std::uint64_t index, const zl58::panel::Panel& panel,
                                          double sample_rate);

// Both models of voice `index` at rest for `panel`, the full one made by
// `make`, and the full voice's rest state.
Lane made_lane(std::uint64_t seed, std::size_t index, const zl58::panel::Panel& panel, double sample_rate,
               VoiceMaker make = &made_voice);

// Full voices this thread has settled through made_voice or prototype; the
// audio thread's count stays 0.
std::uint64_t settles_here();

struct Playing {
  // A playing state for slot `index` of an engine with seed `seed`, playing
  // `kind` with the slot's voice and its twin, at rest.
  Playing(std::size_t index, std::uint64_t seed, QualityMode kind, std::array<Lane, 2> lanes);

  std::array<Lane, 2> lanes;
  QualityRun run;
  std::size_t index;
  std::uint64_t seed;

  // From the slot, copied at bring-up.
  std::uint64_t stamp = 0;
  std::uint8_t note = 36;
  bool gate = false;
  bool active = false;
  bool restart = false;  // OR-ed in until used

  // The wheel this voice's own panel was made for (pressure and timbre move
  // it), and whether that differs from the engine's wheel.
  std::optional<double> wheel;
  bool own_panel = false;

  std::optional<std::size_t> rotation;  // mono placement rotation
  double lfo_rate = 0.0;                // LFO RATE of the panel last given

  // The last chunk's output and quality tail.
  std::array<double, CHUNK> left{}, right{}, tail_left{}, tail_right{};
  double peak = 0.0;  // largest |sample| of the last chunk

  std::optional<QualityRelease> release;

  // What the lanes' rest states were made for; none when not known.
  std::optional<RestRequest> rests;

  bool broken = false;       // a non-finite sample came out: the voice needs a new circuit
  bool panel_wanted = false;  // voice_panel again at the next bring-up

  std::uint64_t rests_generation = 0;
  std::uint64_t panel_generation = 0;

  // Renders `frames` (at most CHUNK) of the slot's voice into `left` and
  // `right`, and of its quality release, if any, into the tail buffers, with
  // `input` as the external signal.
  void play(std::size_t frames, std::span<const double> input, double sample_rate, const Mix& mix);
  // The same for two slots at once, their voices stepped side by side.
  static void play_pair(Playing& a, Playing& b, std::size_t frames, std::span<const double> input,
                        double sample_rate, const Mix& mix);

  // Renders the quality release's old model into the tail buffers; zeros
  // without one. The release ends when it has played out.
  void play_tail(std::size_t frames, std::span<const double> input, double sample_rate, const Mix& mix);
  // Renders the model of the state's kind, both lanes, into `left` and
  // `right`; `light` picks the light model.
  template <bool light>
  void play_model(std::size_t frames, std::span<const double> input, const Mix& mix, double sample_rate, bool gate,
                  bool restart);

  // Whether the state can still be heard: a peak of 1e-6 or more, a note
  // tail, or a sounding second lane.
  bool audible() const;
  // Returns the models of `kind` that have played to rest (the LFO of a
  // restarted light model starts from LFO RATE `lfo_rate`).
  void restart_model(QualityMode kind, double lfo_rate);
  void clear_tail();
};

// A value behind a poison-marking mutex, shared by reference count.
template <class T>
struct Locked {
  template <class... Args>
  explicit Locked(Args&&... args) : value(std::forward<Args>(args)...) {}

  base::PoisonMutex mutex;
  T value;
};

// The worker pool the engine renders its voices with; the crew that sizes
// it is in engine_crew.h.
using VoicePool = workers::pool::Pool<Locked<Playing>, Mix>;
class Crew;

// --- Slot: what the engine's thread keeps of a voice slot --------------------

struct Slot {
  std::uint64_t stamp = 0;  // the note counter when the slot last got a note; 0 never
  std::uint64_t quiet = 0;  // consecutive frames below the silence threshold
  std::shared_ptr<Locked<Playing>> playing;
  midi::expression::Expression expression;  // last routed to the slot
  std::uint8_t note = 36;             // the key played; idle slots hold the zero key
  bool gate = false;                  // the key is held
  bool seen_gate = false;             // the gate as the voice last ran with it
  bool restart = false;               // the voice restarts its envelopes when it next runs
  bool active = false;                // rendered
  bool fading = false;                // an all-sound-off fades it out
  bool fresh = false;                 // the next expression is taken at once
};

// --- Block rendering ----------------------------------------------------------

// A switch between LO and a full quality in progress: the old model rings
// out for `total` frames while its share fades linearly.
struct QualityTail {
  std::uint64_t remaining = 0;
  std::uint64_t total = 1;  // 5 ms, at least one frame
  double level = 1.0;       // the output level at the switch
  zl58::panel::Panel panel;  // the old calibrated panel
  QualityMode old = QualityMode::HI;
};

// The engine's record of overload: how much of each block's time rendering
// took, and a busy flag that sets at once and clears only after a calm
// spell, whose length doubles (up to 30 s) when busy spells follow within
// 10 s of each other.
struct Busy {
  double smoothed = 0.0;  // load, smoothed over about 0.2 s
  bool busy = false;
  double calm = 0.0;      // seconds calm while busy
  double interval = 2.0;  // the calm needed to clear the flag
  double since = std::numeric_limits<double>::infinity();  // seconds since the last busy spell ended

  // One block of `block` seconds that took `elapsed` seconds; `skipped`
  // when a voice could not be rendered in it.
  void tally(double elapsed, double block, bool skipped);
};

// The time budget for rendering a block of `frames`: three quarters of the
// block, but at least 1 ms (or three quarters of the largest block when that
// is shorter); 0 for a non-finite or negative figure.
std::chrono::nanoseconds block_deadline(std::size_t frames, std::size_t max_block_frames, double sample_rate);

// Threads that may render `items` voices at once: up to 10 at HI, any number
// at ULTRA; at LO the cheap voices share threads.
std::size_t thread_limit(QualityMode quality, std::size_t items);

// The most frames the LO delay can hold: the full model's latency minus the
// LO model's at any rate.
inline constexpr std::size_t LO_DELAY_MAX = 32;

// --- The helper thread ----------------------------------------------------------

struct Spares;
struct HelperShared;
class Helper;

// A periodic job of the helper thread, run on every pass after the spares
// are mended: gives true when it did work and wants the next pass at once,
// false to let the helper sleep.
using HelperJob = std::function<bool()>;

// How long the helper sleeps between passes when no one wakes it: `busy`
// while a spare is not yet made for the settings in force, `idle` otherwise.
struct HelperPacing {
  std::chrono::nanoseconds busy = std::chrono::milliseconds(20);
  std::chrono::nanoseconds idle = std::chrono::milliseconds(500);
};

// --- The engine ---------------------------------------------------------------

class Engine {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // An idle engine: no slots until prepared, the start settings.
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Builds the ten slots and the spares for `sample_rate` with per-voice
  // randomness from `seed`; at the same rate only a new seed rebuilds the
  // voices in place. Runs on a thread of its own with a large stack (here
  // when none can be started) and returns when done. An error, and nothing
  // changed, for a rate that is not a finite number above 0. Not while a
  // block renders.
  tl::expected<void, std::string> prepare(std::uint64_t seed, double sample_rate);

  // Takes the block's settings; equal settings change nothing.
  void set(const Controls& controls);
  // Recomputes the calibrated panel, the wanted rest states and the output
  // level, and gives the panel to every slot that is free.
  void apply();
  void event(const Event& event);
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
  // The crew the helper thread tends (Crew::tend on every pass).
  const std::shared_ptr<Crew>& crew() const { return crew_; }
  // Draws workers from `budget` instead of the process's (tests). Only
  // while no workers run.
  void set_budget(workers::pool::Budget& budget);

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
  void prepare_here(std::uint64_t seed, double sample_rate);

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
  // One output frame from the voices' sums: fade, level and trim.
  template <bool lo>
  std::array<float, 2> faded(double left, double right);
  // Advances the fade, the level glide and the trim by one frame.
  void glide_gains();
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
  wrenfold_stereo::auto_gain::Points curve_ = wrenfold_stereo::auto_gain::kDefaultPoints;
  std::unique_ptr<drive::Calibration> calibration_;
  std::shared_ptr<drive::Measurer> measurer_;  // a helper job once attached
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
};

}  // namespace zl58_plugin::engine
