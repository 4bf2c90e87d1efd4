/*
 * Packs a MIDI binding into one nonzero integer, so that a pad is a single atomic the audio thread
 * can read without a lock. The methods that change bindings serialize on writer_, store the new
 * codes and then bump version_. Learning runs through two more atomics: arm sets armed_, incoming
 * clears it and leaves pad and binding in heard_, and poll empties heard_. A capture binds nothing
 * by itself; the caller has to pass the polled pair to assign. The row names are separate state
 * behind their own lock.
 */
#include "zl58_plugin/core/presets/pads.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "wrenfold_learn/midi_map.h"

namespace zl58_plugin::presets::pads {

// ---- Binding

bool Binding::learnable() const {
  if (kind == Kind::NOTE) return channel < 16 && number < 128;
  return wrenfold_learn::Cc::learnable(channel, number);
}

std::uint32_t Binding::code() const {
  const std::uint32_t k = static_cast<std::uint32_t>(kind) & 1u;
  const std::uint32_t c = channel & 15u;
  const std::uint32_t n = number & 127u;
  // The 1 added keeps controller 0 on channel 0 apart from an empty pad. Note 60 on channel 0
  // gives 1 + (2048 | 60) = 2109, and the largest code is 4096. Masking makes out-of-range
  // bindings share codes with valid ones, so check learnable() before storing or matching a code.
  return 1 + (k << 11 | c << 7 | n);
}

std::optional<Binding> Binding::of_code(std::uint32_t code) {
  if (code == 0) return std::nullopt;
  const std::uint32_t c = code - 1;
  const std::uint32_t kind = c >> 11;
  // Codes above 4096 decode to a kind of 2 or more and are refused here, before the cast to Kind.
  if (kind > 1) return std::nullopt;
  return Binding{static_cast<Kind>(kind), static_cast<std::uint8_t>((c >> 7) & 15u),
                 static_cast<std::uint8_t>(c & 127u)};
}

// Unlike code(), this keeps the whole channel and number bytes, so an out-of-range binding
// survives the round trip through of_word and still has to pass learnable(). Note 9 on channel 3
// is 1 | 3 << 8 | 9 << 16 = 590593.
std::uint32_t Binding::word() const {
  return static_cast<std::uint32_t>(kind) | std::uint32_t{channel} << 8 | std::uint32_t{number} << 16;
}

std::optional<Binding> Binding::of_word(std::uint32_t word) {
  const std::uint32_t kind = word & 0xFFu;
  if (kind > 1) return std::nullopt;
  return Binding{static_cast<Kind>(kind), static_cast<std::uint8_t>((word >> 8) & 0xFFu),
                 static_cast<std::uint8_t>((word >> 16) & 0xFFu)};
}

std::string Binding::text() const {
  if (kind == Kind::NOTE) return fmt::format("CH {} · NOTE {}", channel + 1, number);
  return fmt::format("CH {} · CC {}", channel + 1, number);
}

// The finite check matters for positive infinity, which would otherwise pass the comparison.
bool controller_pressed(float value) { return std::isfinite(value) && value >= 64.0f / 127.0f; }

bool PressState::edge(const Binding& binding, bool pressed) {
  // The masks keep the index within the 4096 bits whatever the binding holds. Controller 20 on
  // channel 0 is bit 20, the note of the same number bit 2048 + 20 = 2068.
  const std::size_t index = (static_cast<std::size_t>(binding.kind) & 1u) * NOTES +
                            (binding.channel & 15u) * 128u + (binding.number & 127u);
  const bool was = pressed_.test(index);
  pressed_.set(index, pressed);
  return pressed && !was;
}

// A controller held above the threshold keeps its bit, so its next value is not mistaken for a new
// press.
void PressState::clear_notes() {
  for (std::size_t i = NOTES; i < pressed_.size(); ++i) pressed_.reset(i);
}

// ---- Pads

void Pads::set_all(const std::optional<std::array<std::optional<Binding>, 2>>& bindings) {
  const auto guard = writer_.lock();
  // Learning stops even when no bindings are given, so a press already under way cannot be
  // captured for a pad that is being reloaded.
  armed_.store(0, std::memory_order_release);
  if (bindings) {
    const auto code_of = [](const std::optional<Binding>& b) { return b && b->learnable() ? b->code() : 0u; };
    const std::uint32_t first = code_of((*bindings)[0]);
    std::uint32_t second = code_of((*bindings)[1]);
    if (second == first) second = 0;  // a binding lives on one pad only
    codes_[0].store(first, std::memory_order_release);
    codes_[1].store(second, std::memory_order_release);
  }
  version_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<Assignment> Pads::assign(std::size_t pad, const Binding& binding) {
  if (pad > 1 || !binding.learnable()) return std::nullopt;
  const auto guard = writer_.lock();
  const std::size_t other = 1 - pad;
  const std::uint32_t code = binding.code();
  Assignment record;
  record.other = other;
  record.pad = pad;
  record.binding = binding;
  // The other pad is emptied before this one is filled, so the two never hold the same code. A
  // concurrent target() may briefly find the binding on neither pad.
  if (codes_[other].load(std::memory_order_acquire) == code) {
    codes_[other].store(0, std::memory_order_release);
    record.moved = true;
  }
  const std::uint32_t previous = codes_[pad].exchange(code, std::memory_order_acq_rel);
  // An empty pad had code 0, which of_code turns into none, so replaced is set just for a
  // different binding that was pushed out.
  if (previous != code) record.replaced = Binding::of_code(previous);
  version_.fetch_add(1, std::memory_order_acq_rel);
  return record;
}

std::optional<Binding> Pads::remove(std::size_t pad) {
  if (pad > 1) return std::nullopt;
  const auto guard = writer_.lock();
  const std::uint32_t previous = codes_[pad].exchange(0, std::memory_order_acq_rel);
  version_.fetch_add(1, std::memory_order_acq_rel);
  return Binding::of_code(previous);
}

// An empty pad can never match, because code() is never 0.
std::optional<std::size_t> Pads::target(const Binding& binding) const {
  const std::uint32_t code = binding.code();
  for (std::size_t pad = 0; pad < 2; ++pad) {
    if (codes_[pad].load(std::memory_order_acquire) == code) return pad;
  }
  return std::nullopt;
}

std::optional<Binding> Pads::binding(std::size_t pad) const {
  if (pad > 1) return std::nullopt;
  return Binding::of_code(codes_[pad].load(std::memory_order_acquire));
}

std::array<std::optional<Binding>, 2> Pads::bindings() const { return {binding(0), binding(1)}; }

void Pads::arm(std::size_t pad) {
  // Drops a capture left over from earlier learning before the pad is armed, so that poll does not
  // report it for this one.
  heard_.store(0, std::memory_order_release);
  armed_.store(static_cast<std::uint32_t>(pad) + 1, std::memory_order_release);
}

std::optional<std::pair<std::size_t, Binding>> Pads::poll() {
  // The exchange hands a capture out once. For pad 1 and controller 74 on channel 4 the word is 2
  // << 16 | 587: the upper half gives pad 2 - 1 = 1, the lower half the code. An empty word has
  // pad 0 and ends at the range check.
  const std::uint32_t heard = heard_.exchange(0, std::memory_order_acq_rel);
  const std::uint32_t pad = heard >> 16;
  if (pad < 1 || pad > 2) return std::nullopt;
  const auto binding = Binding::of_code(heard & 0xFFFFu);
  if (!binding) return std::nullopt;
  return std::pair{static_cast<std::size_t>(pad - 1), *binding};
}

Taken Pads::incoming(const Binding& binding, bool press_edge) {
  if (!binding.learnable()) return {};
  std::uint32_t armed = armed_.load(std::memory_order_acquire);
  if (armed != 0) {
    // Releases and repeated values do not use up the learning, but those of a bound message are
    // still kept from going further.
    if (!press_edge) return {.taken = target(binding).has_value(), .step = std::nullopt};
    // The exchange fails when the pad was disarmed or another one armed since the load; the event
    // is then handled as an ordinary one below. On success even a message already bound is
    // captured and asks for no step.
    if (armed_.compare_exchange_strong(armed, 0, std::memory_order_acq_rel)) {
      heard_.store(armed << 16 | binding.code(), std::memory_order_release);
      return {.taken = true, .step = std::nullopt};
    }
  }
  const auto pad = target(binding);
  if (!pad) return {};
  return {.taken = true, .step = press_edge ? pad : std::nullopt};
}

void Pads::publish_rows(std::vector<std::string> names) {
  const auto guard = rows_lock_.lock();
  rows_ = std::move(names);
}

std::optional<std::vector<std::string>> Pads::rows() const {
  const auto guard = rows_lock_.lock();
  if (guard.poisoned()) return std::nullopt;
  return rows_;
}

}  // namespace zl58_plugin::presets::pads
