/*
 * Prepares the engine for a host or for offline rendering and turns process calls into sound. A
 * process call first takes in what was left for it between blocks (preset step, wheel source, MPE
 * settings, gain curve), then sets the engine's controls and deadline and drains the local notes.
 * blocks::run then feeds host events and rendering through Block, and the held notes and meters
 * are published at the end. initialize or offline has to run before process, because they set the
 * sample rate, the largest block and the smoothing it works with.
 */
#include "zl58_plugin/instrument.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "base/check.h"
#include "plugin_framework/core/log.h"
#include "zl58_plugin/blocks.h"
#include "zl58_plugin/core/presets/library.h"
#include "zl58_plugin/core/settings.h"
#include "zl58_plugin/core/state.h"

namespace zl58_plugin {

using engine::Event;
using plugin_framework::ProcessMode;
using plugin_framework::ProcessStatus;

std::optional<std::chrono::nanoseconds> deadline(ProcessMode mode, std::size_t frames, std::size_t max_block,
                                                 double sample_rate) {
  if (mode == ProcessMode::offline) return std::nullopt;
  // At 48 kHz, 1024 frames last 21.3 ms and get 16 ms when 1024 is also the largest block. Under
  // that same largest block, 16 frames get 1 ms although they last only a third of one.
  return engine::block_deadline(frames, max_block, sample_rate);
}

Zl58::Zl58() : Zl58(std::make_shared<params::Zl58Params>()) {}

// Members are initialized in the order the class declares them, so params_ is already set when
// expressions_ reads params_->heard. The argument has been moved from by then.
Zl58::Zl58(std::shared_ptr<params::Zl58Params> params)
    : params_(std::move(params)),
      expressions_(midi::expression::Expressions::counting(params_->heard)),
      meters_(std::make_shared<editor::Meters>()),
      local_notes_(std::make_shared<midi::local_notes::LocalNotes>()) {
  const auto map = params_->param_map();
  const auto smoothed = params::smooth::params_of(map);
  BASE_CHECK(smoothed.has_value(), "The parameter set lacks a smoothed parameter.");
  smoothed_ = *smoothed;
  // Looked up by id once here, so that learned() on the audio thread only has to index an array.
  for (std::size_t i = 0; i < midi::learn::LEARNABLE.size(); ++i) learn_slots_[i] = params::smooth::index_of(midi::learn::LEARNABLE[i].id);
}

Zl58::~Zl58() = default;

std::unique_ptr<Zl58> Zl58::offline(std::shared_ptr<params::Zl58Params> params, double sample_rate,
                                    std::size_t helpers) {
  // Plain new, since std::make_unique cannot reach the private constructor.
  std::unique_ptr<Zl58> zl58(new Zl58(std::move(params)));
  zl58->engine_.set(zl58->params_->controls());
  // The render checks its rate first; a refused one leaves the engine
  // without slots, which renders silence.
  (void)zl58->engine_.prepare(zl58->params_->seed->load(), sample_rate, helpers);
  zl58->sample_rate_ = sample_rate;
  zl58->max_block_ = OFFLINE_BLOCK;
  zl58->smooth_.prepare(static_cast<std::uint32_t>(OFFLINE_BLOCK), zl58->smoothed_, zl58->params_->lands, sample_rate);
  zl58->engine_.calibrate_with(zl58->params_->drive_curve);
  return zl58;
}

bool Zl58::initialize(const plugin_framework::AudioIoLayout& /*layout*/, const plugin_framework::BufferConfig& config,
                      plugin_framework::InitContext& context) {
  engine_.set(params_->controls());
  // The host learns of a refused rate only as a failed activation: the log
  // says why.
  if (const auto prepared = engine_.prepare(params_->seed->load(), config.sample_rate); !prepared) {
    plugin_framework::logger().error("Brackmoor did not start: {}.", prepared.error());
    return false;
  }
  // Reported only after prepare has succeeded, so a refused rate leaves the host without a
  // latency.
  context.set_latency_samples(engine_.latency());
  // A host that announces 0 gets 1, which keeps the period below above zero.
  max_block_ = std::max<std::size_t>(config.max_buffer_size, 1);
  sample_rate_ = config.sample_rate;
  smooth_.prepare(static_cast<std::uint32_t>(max_block_), smoothed_, params_->lands, sample_rate_);
  // The voice workers, as many as the budget allows, real time with the
  // largest block as their period.
  const std::chrono::duration<double> period(std::min(static_cast<double>(max_block_) / sample_rate_, 1.0));
  // 1024 frames at 48 kHz give a period of about 21.3 ms. However large the block, it is capped at
  // one second.
  engine_.start_workers(std::numeric_limits<std::size_t>::max(),
                        std::chrono::duration_cast<std::chrono::nanoseconds>(period));
  engine_.calibrate_with(params_->drive_curve);
  engine_.start_helper();

  // The settings file is read here, outside the audio path. process() picks up the wheel source
  // and MPE values from the parameter set at the start of its next block.
  const settings::Settings settings = settings::Settings::load();
  params_->pads->set_all(settings.preset_actions);
  params_->set_mod_wheel_source(midi::mod_wheel::Source::of_code(settings.mod_wheel_source));
  params_->set_mpe_mode(midi::expression::mpe_mode(settings.mpe));
  params_->set_timbre_rest(midi::expression::timbre_rest(settings.timbre_rest));

  // The parameter set never changes, so a second initialize keeps the
  // actions and their thread.
  if (preset_actions_ && preset_actions_->is_for(params_.get())) return true;
  // Assigning an empty preparer lets go of an earlier one before its successor is started.
  preparer_ = presets::pads::Preparer();
  auto actions = std::make_shared<presets::pads::PresetActions>(params_, presets::library::Library::shared(), params_->pads);
  preparer_ = presets::pads::Preparer::start(actions);
  preset_actions_ = std::move(actions);
  return true;
}

// Only the voice workers stop here. The helper and the preset actions stay, and the next
// initialize starts workers again.
void Zl58::deactivate() { engine_.stop_workers(); }

void Zl58::reset() {
  // No preset step asked for before the reset is applied after it.
  if (preset_actions_) preset_actions_->cancel();
  // A pad controller still held down across the reset counts as a new press when its next value
  // arrives.
  pad_pressed_.clear();
  smooth_.land();
  clear_note_sources();
  engine_.release_all();
  expressions_->reset_controllers();
  engine_.event(Event::ResetControllers{});
}

// Clears bookkeeping only and sends the engine nothing. Each caller follows it with the engine
// event or call that ends the voices; without that they would sound on with no holder left to
// release them.
void Zl58::clear_note_sources() {
  wheel_.release();
  expressions_->release();
  pad_pressed_.clear_notes();
  pad_swallowed_.fill(false);
  local_notes_->release();
  held_back_.reset();
  // Read after release() has moved the generation on. Local notes queued before it are then
  // dropped as stale, and release_local_generation() finds nothing left to do.
  local_generation_ = local_notes_->generation();
  sources_.clear();
  local_notes_->publish({});
}

void Zl58::filter_state(nlohmann::json& state) { state::filter_state(state); }

namespace {
// The program's editor maker: stored once before instances are made, read on
// the host's main thread.
std::atomic<EditorMaker> editor_maker{nullptr};
}  // namespace

// The release store pairs with the acquire loads below: a thread that sees the maker also sees
// what was written before it was handed over. Passing nullptr withdraws the offer.
void use_editor(EditorMaker maker) { editor_maker.store(maker, std::memory_order_release); }

std::unique_ptr<plugin_framework::Editor> Zl58::editor() {
  const EditorMaker maker = editor_maker.load(std::memory_order_acquire);
  if (maker == nullptr) return nullptr;
  // The maker may return null itself, so has_editor() being true does not promise an editor here.
  return maker(*this);
}

bool Zl58::has_editor() const { return editor_maker.load(std::memory_order_acquire) != nullptr; }

engine::Controls Zl58::controls() const {
  return params_->controls_with([this](const params::FloatParam& p) { return smooth_.value(p); });
}

// One call's work as blocks::run drives it, with the scratch buffers of the
// call on the stack.
struct Zl58::Block {
  // These are references to the arguments of process(), so a Block must not outlive the call that
  // made it.
  Zl58& self;
  const plugin_framework::Buffer& output;
  const plugin_framework::AuxiliaryBuffers& aux;
  plugin_framework::ProcessContext& context;
  std::array<float, blocks::CHUNK> input{}, left{}, right{};

  std::optional<plugin_framework::NoteEvent> next_event() { return context.next_event(); }
  // True means that a learned parameter changed and the engine's controls are out of date until
  // refollow() runs.
  bool midi(const plugin_framework::NoteEvent& event) { return self.midi(event, context); }
  bool moving() const { return self.smooth_.moving(); }
  bool refollow() {
    self.smooth_.follow();
    self.engine_.set(self.controls());
    return self.smooth_.moving();
  }
  void render(std::size_t pos, std::size_t count) {
    const std::span<const float> in = blocks::mixed_input(aux, pos, std::span(input).first(count));
    // With more than two channels only the first two are written. With fewer, the engine renders
    // into the scratch buffers, even for no channel at all, so that its voices still move on.
    if (output.channels() >= 2) {
      self.engine_.render(in, output.channel(0).subspan(pos, count), output.channel(1).subspan(pos, count));
    } else {
      const std::span<float> l = std::span(left).first(count), r = std::span(right).first(count);
      self.engine_.render(in, l, r);
      if (output.channels() == 1) {
        const std::span<float> out = output.channel(0).subspan(pos, count);
        for (std::size_t i = 0; i < count; ++i) out[i] = mono(l[i], r[i]);
      }
    }
    // Comes after the rendering, so the glides move by the frames just heard. A change at frame 5
    // of a 64-frame block stands at position 59 when the block ends.
    self.smooth_.advance(static_cast<std::uint32_t>(count));
  }
};

ProcessStatus Zl58::process(const plugin_framework::Buffer& output, const plugin_framework::AuxiliaryBuffers& aux,
                            plugin_framework::ProcessContext& context) {
  // Taken before any other work, so that applying a preset step or a curve also counts against the
  // budget.
  const engine::Engine::Clock::time_point start = engine::Engine::Clock::now();
  const std::size_t frames = output.frames();

  if (preset_actions_) preset_actions_->apply(context);
  // On a change of source the engine's wheel drops to zero; otherwise the last value of the old
  // source would stick until the new one moves.
  if (wheel_.follow(params_->mod_wheel_source().code())) engine_.event(Event::Wheel{0.0f});
  expressions_->set_mode(params_->mpe_mode(), engine_.receiver());
  expressions_->set_rest(params_->timbre_rest(), engine_.receiver());
  smooth_.follow();
  // A curve measured for the sound playing glides in; a loaded one is taken
  // as it is.
  if (const auto curve = params_->drive_curve.read(curve_version_)) {
    if (params_->drive_curve.measured(*curve)) {
      engine_.refine_curve(*curve);
    } else {
      engine_.set_curve(*curve);
    }
  }
  engine_.set(controls());
  // Local notes are drained ahead of the host's events and so start with the block's first frame.
  local_events(false, false, 0);
  const bool editor_open = meters_->editor_open();
  const auto budget = deadline(context.process_mode(), frames, max_block_, sample_rate_);
  // The deadline is a point in time: start plus 16 ms for the full 1024-frame block. An empty
  // value offline replaces whatever an earlier real-time call set.
  engine_.set_deadline(budget ? std::optional(start + *budget) : std::nullopt);

  Block block{*this, output, aux, context};
  blocks::run(block, frames);

  local_notes_->publish(sources_.held());
  if (editor_open) {
    float peak = 0.0f;
    for (std::size_t c = 0; c < output.channels(); ++c) {
      // std::fmax returns the other argument when one is NaN, so a NaN sample does not wipe out
      // the peak.
      for (const float sample : output.channel(c)) peak = std::fmax(peak, std::fabs(sample));
    }
    meters_->publish_output(peak);
  }
  const float gate = engine_.end_block(frames);
  meters_->publish(engine_.sounding_voices(), gate, engine_.bend(), engine_.wheel());
  // Anything but an idle engine asks the host to keep calling, so that releasing voices can ring
  // out without new events.
  return engine_.idle() ? ProcessStatus::normal : ProcessStatus::keep_alive;
}

}  // namespace zl58_plugin
