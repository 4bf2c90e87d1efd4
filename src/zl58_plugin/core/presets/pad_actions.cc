/*
 * Steps the current preset backward or forward in answer to pad requests, dividing the work
 * between the audio thread and a preparer thread. A request travels as one word through a queue;
 * the preparer turns it into normalized values, the audio thread sets them, and the preparer then
 * updates the preset name and curve. The state runs IDLE, PREPARED, APPLIED and back to IDLE, and
 * decides which thread may use the shared target values. A generation number stamped on requests
 * and prepared actions lets a cancel invalidate both without a lock.
 */
#include "zl58_plugin/core/presets/pad_actions.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "wrenfold_rt/sys.h"
#include "zl58_plugin/core/presets/presets.h"

namespace zl58_plugin::presets::pads {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint64_t WORDS_PER_PREPARE = PresetActions::QUEUE_WORDS;
constexpr auto IDLE_WAIT = std::chrono::milliseconds(500);

}  // namespace

// ---- PresetActions

PresetActions::PresetActions(std::shared_ptr<params::Zl58Params> params, library::Library library,
                             std::shared_ptr<Pads> pads, CurveLoad load_curve)
    : params_(std::move(params)),
      library_(std::move(library)),
      pads_(std::move(pads)),
      load_curve_(std::move(load_curve)) {
  const auto map = params_->param_map();
  if (auto smoothed = params::smooth::params_of(map)) smoothed_ = *smoothed;
  // The list gets its full size here; later steps overwrite only the values, so the audio thread
  // never meets a reallocation.
  targets_.reserve(map.size());
  for (const auto& entry : map) targets_.push_back(Target{entry.param, entry.id, NaN});
}

void PresetActions::wake() {
  if (has_preparer_.load(std::memory_order_acquire)) parker_.unpark();
}

void PresetActions::request(std::size_t pad) {
  // The generation fills the upper 62 bits and the low two hold 1 for previous or 2 for next:
  // generation 5 with pad 1 gives 20 | 2 = 22.
  const std::uint64_t word = generation() << 2 | (static_cast<std::uint64_t>(pad & 1) + 1);
  (void)queue_.try_push(word);  // a lost request is not reported
  wake();
}

void PresetActions::cancel() {
  std::uint64_t current = generation_.load(std::memory_order_acquire);
  // Wrapping at 62 bits keeps the generation intact when a request word shifts it left by two.
  while (!generation_.compare_exchange_weak(current, (current + 1) & GENERATION_MASK, std::memory_order_acq_rel)) {
  }
}

void PresetActions::apply(plugin_framework::ProcessContext& context) {
  // This acquire pairs with the release store at the end of prepare(), making the target values
  // visible before they are read.
  if (state_.load(std::memory_order_acquire) != static_cast<std::uint8_t>(State::PREPARED)) return;
  if (prepared_generation_.load(std::memory_order_acquire) == generation()) {
    for (const Target& target : targets_) {
      if (std::isfinite(target.value)) context.set_parameter_normalized(*target.param, 0, target.value);
    }
  }
  // A cancelled action also moves to APPLIED, without setting anything; otherwise the state would
  // stay PREPARED and block every later request.
  state_.store(static_cast<std::uint8_t>(State::APPLIED), std::memory_order_release);
  wake();
}

void PresetActions::finish() {
  std::optional<Action> action;
  {
    auto guard = slot_lock_.lock();
    if (guard.poisoned()) return;  // no follow-up from a half-written slot
    action = std::exchange(slot_, std::nullopt);
  }
  // apply() made the same comparison, but a cancel may have come since, and then the name and
  // curve must stay as they are.
  if (!action || prepared_generation_.load(std::memory_order_acquire) != generation()) return;
  params_->preset->update([&](std::string& current) {
    // A preset chosen meanwhile keeps its name and curve.
    if (current != action->from) return;
    current = action->to;
    if (!action->curve) return;
    if (load_curve_) {
      load_curve_(*action->curve);
    } else {
      params_->drive_curve.load_preset(*action->curve);
    }
  });
}

// Discards words of older generations until a current one turns up; the bound keeps a single call
// from looping on while new words arrive.
std::optional<std::uint64_t> PresetActions::next_request() {
  for (std::uint64_t i = 0; i < WORDS_PER_PREPARE; ++i) {
    const auto word = queue_.try_pop();
    if (!word) return std::nullopt;
    if ((*word >> 2) == generation()) return *word;
  }
  return std::nullopt;
}

bool PresetActions::prepare() {
  switch (state()) {
    case State::PREPARED:
      return false;  // still waiting for the audio thread
    case State::APPLIED:
      finish();
      state_.store(static_cast<std::uint8_t>(State::IDLE), std::memory_order_release);
      break;
    case State::IDLE:
      break;
  }
  // Read before the request is popped, so a cancel at any point during preparation leaves the
  // action with an outdated generation.
  const std::uint64_t generation = this->generation();
  const auto word = next_request();
  if (!word) return false;
  const bool previous = (*word & 3) == 1;

  // The list to step through: the browser's rows once published, else the
  // whole library.
  std::vector<library::Entry> entries = library_.entries().entries;
  // Published rows set the order of stepping, and a row whose name matches no library entry is
  // skipped.
  if (const auto rows = pads_ ? pads_->rows() : std::nullopt) {
    std::vector<library::Entry> shown;
    for (const std::string& name : *rows) {
      for (const library::Entry& entry : entries) {
        if (entry.sound.name == name) {
          shown.push_back(entry);
          break;
        }
      }
    }
    entries = std::move(shown);
  }
  // With nothing to step to, the request is dropped; later ones are served.
  if (entries.empty()) return false;

  const std::string from = params_->preset->get();
  const auto count = static_cast<std::ptrdiff_t>(entries.size());
  // Used when the current preset is not in the list: previous starts at the last entry, next at
  // the first.
  std::ptrdiff_t index = previous ? count - 1 : 0;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    if (entries[static_cast<std::size_t>(i)].sound.name == from) {
      // Adding count before the second remainder handles a negative step: with five entries,
      // previous from index 0 gives (-1 + 5) % 5 = 4.
      index = ((i + (previous ? -1 : 1)) % count + count) % count;
      break;
    }
  }
  const library::Entry& target = entries[static_cast<std::size_t>(index)];

  const presets::Targets values = presets::targets_of_sound(*params_, target.sound);
  const std::uint32_t landing = params_->lands.begin();
  for (Target& record : targets_) {
    // Clears the value left by the preceding step, so a parameter the new sound does not list is
    // left alone.
    record.value = NaN;
    for (const auto& [id, value] : values) {
      if (id == record.id) {
        record.value = value;
        break;
      }
    }
    if (std::isfinite(record.value) && smoothed_) params_->lands.mark(landing, *smoothed_, record.id, record.value);
  }
  const auto curve = target.sound.curve(params::choice<params::QualityMode>(params_->quality));

  {
    auto guard = slot_lock_.lock();
    slot_ = Action{from, target.sound.name, curve};
  }
  prepared_generation_.store(generation, std::memory_order_release);
  // Stored last, since from here the audio thread may read the values and the generation.
  state_.store(static_cast<std::uint8_t>(State::PREPARED), std::memory_order_release);
  return true;
}

// ---- Preparer

Preparer::Preparer(Preparer&& other) noexcept
    : actions_(std::move(other.actions_)), stop_(std::move(other.stop_)), thread_(std::move(other.thread_)) {}

Preparer& Preparer::operator=(Preparer&& other) noexcept {
  if (this != &other) {
    // The thread already held must be joined first, because assigning over a joinable std::thread
    // terminates the program.
    stop();
    actions_ = std::move(other.actions_);
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Preparer::~Preparer() { stop(); }

void Preparer::stop() {
  // Also covers default-constructed and moved-from objects, whose pointers are empty and must not
  // be dereferenced below.
  if (!thread_.joinable()) return;
  stop_->store(true, std::memory_order_release);
  actions_->parker_.unpark();
  thread_.join();
  // Cleared only after the join, so a new preparer cannot start while the old thread still runs.
  actions_->has_preparer_.store(false, std::memory_order_release);
  actions_.reset();
}

Preparer Preparer::start(std::shared_ptr<PresetActions> actions) {
  Preparer preparer;
  if (!actions) return preparer;
  bool expected = false;
  // The exchange lets just one of several concurrent callers claim the actions.
  if (!actions->has_preparer_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return preparer;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread holds its own shared pointers, so moving the Preparer does not disturb it.
    preparer.thread_ = std::thread([actions, stop] {
      wrenfold_rt::sys::name_this_thread("zl58-presets");
      while (!stop->load(std::memory_order_acquire)) {
        bool prepared = false;
        try {
          prepared = actions->prepare();
        } catch (const std::exception&) {
          // A failed preparation drops its request; the thread serves the next.
        }
        // After a successful preparation the loop calls prepare() once more, gets false while the
        // action awaits the audio thread, and parks until apply() wakes it or the wait expires.
        if (!prepared) actions->parker_.park_for(IDLE_WAIT);
      }
    });
  } catch (const std::system_error&) {
    // Gives the claim back so that a later start can try again.
    actions->has_preparer_.store(false, std::memory_order_release);
    return preparer;  // requests then wait in the queue, never prepared
  }
  preparer.actions_ = std::move(actions);
  preparer.stop_ = std::move(stop);
  return preparer;
}

}  // namespace zl58_plugin::presets::pads
