/*
 * Producers win pushing_ through claim, write a slot, and publish it by advancing tail_ with
 * release, which pairs with the acquire load in try_pop. A Producer guard holds the flag for the
 * length of the call, and its destructor hands it on when push or force_push returns. Only
 * force_push moves head_ from the producer side, so it competes with the consumer through a
 * compare-and-swap.
 */
#include "wrenfold_queue/atomic_queue.h"

#include "base/check.h"

namespace wrenfold_queue {

AtomicQueue::AtomicQueue(std::size_t capacity)
    : slots_(), capacity_(capacity) {
  // Indexing masks with capacity - 1, which equals a modulo only for a power of two: 8 & 7 is 0
  // and passes, 6 & 5 is 4 and stops.
  BASE_CHECK(capacity != 0 && (capacity & (capacity - 1)) == 0,
             "AtomicQueue capacity must be a nonzero power of two");
  slots_ = std::make_unique<std::atomic<std::uint64_t>[]>(capacity);
  for (std::size_t i = 0; i < capacity; ++i) slots_[i].store(0, std::memory_order_relaxed);
}

std::optional<Producer> AtomicQueue::claim() {
  std::uint8_t expected = 0;
  // Acquire pairs with the release in ~Producer, so the relaxed load of tail_ that follows sees
  // the previous producer's last advance.
  if (!pushing_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    return std::nullopt;
  }
  return Producer(this);
}

bool AtomicQueue::push(std::uint64_t word) {
  std::optional<Producer> producer = claim();
  return producer && producer->push(word);
}

ForcePush AtomicQueue::force_push(std::uint64_t word) {
  std::optional<Producer> producer = claim();
  if (!producer) return ForcePush::REFUSED;
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  std::size_t head = head_.load(std::memory_order_acquire);
  ForcePush result = ForcePush::STORED;
  // Unsigned subtraction gives the fill even after the counters overflow. With capacity 4, tail 6
  // and head 2 the queue is full.
  if (tail - head >= capacity_) {
    // Acquire: the consumer's read of the slot we are about to overwrite
    // happened before its own advance, which this exchange then follows.
    if (!head_.compare_exchange_strong(head, head + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      return ForcePush::REFUSED;
    }
    result = ForcePush::DROPPED_OLDEST;
  }
  slots_[tail & (capacity_ - 1)].store(word, std::memory_order_relaxed);
  tail_.store(tail + 1, std::memory_order_release);
  return result;
}

std::size_t AtomicQueue::len() const {
  // Head first: read the other way round, a pop and a push in between could
  // make the difference negative.
  const std::size_t head = head_.load(std::memory_order_acquire);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  const std::size_t queued = tail - head;
  // Stores and takes between the two loads can inflate the difference: with capacity 4, head read
  // as 0 and tail then moved to 6 would give 6, reported as 4.
  return queued < capacity_ ? queued : capacity_;
}

bool Producer::push(std::uint64_t word) {
  AtomicQueue& q = *queue_;
  const std::size_t tail = q.tail_.load(std::memory_order_relaxed);
  const std::size_t head = q.head_.load(std::memory_order_acquire);
  if (tail - head >= q.capacity_) return false;
  q.slots_[tail & (q.capacity_ - 1)].store(word, std::memory_order_relaxed);
  q.tail_.store(tail + 1, std::memory_order_release);
  return true;
}

Producer::~Producer() {
  // A moved-from guard has a null queue_, so the flag is released once, by the last holder.
  if (queue_ != nullptr) queue_->pushing_.store(0, std::memory_order_release);
}

}  // namespace wrenfold_queue
