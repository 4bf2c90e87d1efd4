#include "wrenfold_standalone/routing/midi_queue.h"

#include <chrono>
#include <thread>

#include "wrenfold_rt/backoff.h"

namespace wrenfold_standalone::routing {
namespace {

// Word layout, from bit 0: status without its top bit (7), data1 (7),
// data2 (7), length (2), source (7), the source's generation (32).
constexpr int DATA1_SHIFT = 7;
constexpr int DATA2_SHIFT = 14;
constexpr int LEN_SHIFT = 21;
constexpr int SOURCE_SHIFT = 23;
constexpr int GENERATION_SHIFT = 30;

std::uint64_t pack(std::uint16_t source, std::span<const std::uint8_t> message, std::uint32_t generation) {
  const std::uint64_t data1 = message.size() >= 2 ? message[1] : 0;
  const std::uint64_t data2 = message.size() >= 3 ? message[2] : 0;
  return (std::uint64_t{message[0]} & 0x7F) | data1 << DATA1_SHIFT | data2 << DATA2_SHIFT |
         std::uint64_t{message.size()} << LEN_SHIFT | std::uint64_t{source} << SOURCE_SHIFT |
         std::uint64_t{generation} << GENERATION_SHIFT;
}

bool valid(std::uint16_t source, std::span<const std::uint8_t> message) {
  if (source > MAX_SOURCE || message.empty() || message.size() > 3) return false;
  const std::uint8_t status = message[0];
  if (status < 0x80 || status >= 0xF0) return false;
  for (std::size_t i = 1; i < message.size(); ++i) {
    if (message[i] & 0x80) return false;
  }
  // Program change and channel pressure carry one data byte, the other
  // channel messages two.
  const std::size_t expected = (status >= 0xC0 && status <= 0xDF) ? 2 : 3;
  return message.size() == expected;
}

// One wait between two tries of a busy producer flag. Its holder is another
// reader thread: a few spins cover a push in progress, yields cover a
// holder waiting for a processor, and naps outlast a preempted holder,
// which a thousand yields on an idle processor would not.
void wait_for_flag(int attempt) {
  if (attempt < 64) {
    wrenfold_rt::spin_hint();
  } else if (attempt < 256) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace

MidiQueue::MidiQueue() : queue_(MIDI_QUEUE_CAPACITY) {}

void MidiQueue::push(std::uint16_t source, std::span<const std::uint8_t> message) {
  if (!valid(source, message)) return;
  const std::uint32_t generation = generations_[source].load(std::memory_order_acquire);
  const std::uint64_t word = pack(source, message, generation);
  for (int attempt = 0; attempt < PUSH_ATTEMPTS; ++attempt) {
    if (std::optional<wrenfold_queue::Producer> producer = queue_.claim()) {
      // A full queue stays full however long we wait for the consumer's
      // next chunk: give the message up at once.
      if (!producer->push(word)) overflow();
      return;
    }
    wait_for_flag(attempt);
  }
  overflow();
}

void MidiQueue::overflow() {
  overflows_.fetch_add(1, std::memory_order_relaxed);
  panic();
}

void MidiQueue::panic() { panic_word_.fetch_or(1, std::memory_order_acq_rel); }

void MidiQueue::panic_tagged(std::int64_t tag) {
  if (tag <= 0) return;
  panic_word_.store(static_cast<std::uint64_t>(tag) << 1 | 1, std::memory_order_release);
}

void MidiQueue::release_source(std::uint16_t source) {
  if (source == 0 || source > MAX_SOURCE) return;
  generations_[source].fetch_add(1, std::memory_order_acq_rel);
  releases_.fetch_or(std::uint64_t{1} << (source - 1), std::memory_order_acq_rel);
}

std::uint64_t MidiQueue::take_releases() { return releases_.exchange(0, std::memory_order_acq_rel); }

PanicRequest MidiQueue::take_panic() {
  const std::uint64_t word = panic_word_.exchange(0, std::memory_order_acq_rel);
  if (word == 0) return {};
  for (auto& generation : generations_) generation.fetch_add(1, std::memory_order_acq_rel);
  for (std::size_t taken = 0; taken < MIDI_QUEUE_CAPACITY; ++taken) {
    if (!queue_.try_pop()) break;
  }
  PanicRequest request{.requested = true, .tag = std::nullopt};
  if (const std::uint64_t tag = word >> 1; tag != 0) request.tag = tag;
  return request;
}

Popped MidiQueue::pop_raw() {
  const std::optional<std::uint64_t> word = queue_.try_pop();
  if (!word) return {};
  const std::uint64_t w = *word;
  Popped popped;
  popped.event = MidiEvent{
      .source = static_cast<std::uint16_t>((w >> SOURCE_SHIFT) & 0x7F),
      .status = static_cast<std::uint8_t>(0x80 | (w & 0x7F)),
      .data1 = static_cast<std::uint8_t>((w >> DATA1_SHIFT) & 0x7F),
      .data2 = static_cast<std::uint8_t>((w >> DATA2_SHIFT) & 0x7F),
      .len = static_cast<std::uint8_t>((w >> LEN_SHIFT) & 0x3),
  };
  const auto generation = static_cast<std::uint32_t>(w >> GENERATION_SHIFT);
  const std::uint16_t source = popped.event.source;
  const bool current =
      source < SOURCES && generation == generations_[source].load(std::memory_order_acquire);
  popped.kind = current ? Popped::Kind::EVENT : Popped::Kind::STALE;
  return popped;
}

}  // namespace wrenfold_standalone::routing
