// Bounded lock-free queue of 8-byte words between threads that must not block.
//
// Producers are serialised by a try-flag: a push fails at once while another
// producer is pushing, or when the queue is full; it never waits. One thread
// consumes. After construction nothing allocates, locks or waits, so the
// audio thread may push or pop. Share one queue through std::shared_ptr.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace wrenfold_queue {

class AtomicQueue;

// What force_push did with its word.
enum class ForcePush {
  STORED,          // there was room
  DROPPED_OLDEST,  // the queue was full: the oldest word made room
  REFUSED,         // another producer was pushing, or the consumer won the race for the oldest word
};

// Holds the push flag of a queue; releasing it (destruction) clears the flag.
class Producer {
 public:
  Producer(Producer&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }
  Producer& operator=(Producer&&) = delete;
  Producer(const Producer&) = delete;
  ~Producer();

  // Stores `word` if there is room; false when the queue is full.
  bool push(std::uint64_t word);

 private:
  friend class AtomicQueue;
  explicit Producer(AtomicQueue* queue) : queue_(queue) {}
  AtomicQueue* queue_;
};

class AtomicQueue {
 public:
  // `capacity` must be a nonzero power of two; anything else is a programming
  // error and stops the program.
  explicit AtomicQueue(std::size_t capacity);
  AtomicQueue(const AtomicQueue&) = delete;
  AtomicQueue& operator=(const AtomicQueue&) = delete;

  // Stores one word; false when the queue is full or another producer is
  // pushing at this moment. Never waits.
  bool try_push(std::uint64_t word) { return push(word); }

  // Stores one word, in a full queue after dropping the oldest one. Never
  // waits. The oldest word is dropped by moving the read index with a
  // compare-and-swap; when the consumer moves it first, the new word is
  // refused instead, so the consumer never sees a word twice or out of order.
  ForcePush force_push(std::uint64_t word);

  // Takes the oldest word; nothing when the queue is empty or the take lost a
  // race with another consumer. Never waits.
  std::optional<std::uint64_t> try_pop() {
    std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    if (head == tail) return std::nullopt;
    const std::uint64_t word = slots_[head & (capacity_ - 1)].load(std::memory_order_relaxed);
    // Release: the slot read above happens before a producer that sees the
    // new head overwrites the slot.
    if (!head_.compare_exchange_strong(head, head + 1, std::memory_order_release, std::memory_order_relaxed)) {
      return std::nullopt;
    }
    return word;
  }

  // Claims the push flag and stores `word` if there is room.
  bool push(std::uint64_t word);

  // The push flag as a guard, or nothing while another producer holds it.
  std::optional<Producer> claim();

  std::size_t capacity() const { return capacity_; }

  // Queued words, at most capacity(); may be stale when it is used.
  std::size_t len() const;

 private:
  friend class Producer;

  std::unique_ptr<std::atomic<std::uint64_t>[]> slots_;
  std::size_t capacity_;
  // Free-running counters, never reduced modulo the capacity:
  // head <= tail <= head + capacity. Kept apart to avoid false sharing
  // between producer and consumer.
  alignas(64) std::atomic<std::size_t> head_{0};  // words ever taken
  alignas(64) std::atomic<std::size_t> tail_{0};  // words ever stored
  alignas(64) std::atomic<std::uint8_t> pushing_{0};
};

}  // namespace wrenfold_queue
