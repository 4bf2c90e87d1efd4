/*
 * Divides a number of worker threads, worked out from the CPU counts, among the engines that sit
 * down. Joining and leaving change the list under entries_mutex_, look at the seats of other
 * processes and rewrite the shares; refresh() repeats the look and reshares only after a change.
 * Claims run beside this on an atomic count without the lock, and are held to the total, not to an
 * engine's share. Where both mutexes are needed, entries_mutex_ is taken first.
 */
#include "zl58_plugin/workers/budget.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

namespace zl58_plugin::workers::budget {
namespace {

// Limits refresh() only; sitting down and leaving look at once.
constexpr auto LOOK_AGAIN = std::chrono::milliseconds(500);

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

// a - b, stopping at 0.
unsigned less(unsigned a, unsigned b) { return a > b ? a - b : 0; }

}  // namespace

// --- Worker policy -------------------------------------------------------------

unsigned worker_floor(unsigned all) {
  // Also keeps the subtraction below from wrapping. For 8 CPUs it gives (8 - 2) / 3 = 2, and from
  // 14 on the limit of 4 holds.
  if (all <= 2) return 0;
  if (all <= 4) return 1;
  return std::min((all - 2) / 3, 4u);
}

unsigned budget_workers(const cores::Cores& cores, unsigned instances) {
  // Each subtraction stops at 0: 8 CPUs with 3 instances give 8 - 3 - 2 = 3, while 10 instances
  // give 0 and the floor of 2 takes over.
  return std::max(worker_floor(cores.all), less(less(cores.all, instances), 2));
}

unsigned budget_workers(unsigned instances) { return budget_workers(cores::cores(), instances); }

// With 16 CPUs of which 8 are fast, the floor is 4 and the fast cores give 6, so the cap is 6.
unsigned instance_cap(const cores::Cores& cores) { return std::max(worker_floor(cores.all), less(cores.fast, 2)); }

unsigned instance_cap() { return instance_cap(cores::cores()); }

Budget& process() {
  // Never destroyed: engines of static objects may still leave it at exit.
  static Budget* const budget = new Budget(Policy{&budget_workers, &instance_cap, &seats::user_dir, &steady_now, nullptr});
  return *budget;
}

// --- Seat ------------------------------------------------------------------

Seat::Seat(Seat&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), share_(std::move(other.share_)) {}

Seat& Seat::operator=(Seat&& other) noexcept {
  // Without this test, assigning a seat to itself would unregister its engine.
  if (this != &other) {
    // Holds the old registration until the end of the block, so it is given up only after the new
    // one has been taken over.
    Seat gone(std::move(*this));
    budget_ = std::exchange(other.budget_, nullptr);
    share_ = std::move(other.share_);
  }
  return *this;
}

Seat::~Seat() {
  // A moved-from seat has no budget and does nothing here, so one registration is left once. The
  // budget must outlive its seats.
  if (budget_ != nullptr) budget_->leave(share_);
}

// --- Budget ----------------------------------------------------------------

unsigned Budget::most() const { return policy_.budget(std::max(seated(), 1u)); }

unsigned Budget::left() const {
  const unsigned total = most();
  const unsigned used = claimed_.load(std::memory_order_relaxed);
  // More instances can shrink the total below what is already claimed; the answer is then 0 rather
  // than a wrapped number.
  return total > used ? total - used : 0;
}

seats::SeatFiles* Budget::files() {
  std::call_once(files_once_, [this] {
    const auto dir = policy_.dir();
    // An unknown folder is not reported, and returning normally still uses up the single try.
    if (!dir) return;
    auto opened = seats::SeatFiles::open(*dir);
    if (opened) {
      files_ = std::move(*opened);
      return;
    }
    // Without the folder each instance counts only itself; said once a
    // process, as the opening is tried once.
    const std::string line = fmt::format(
        "Brackmoor: voice workers are shared only within this process, not with instances elsewhere: {}",
        opened.error());
    if (policy_.report != nullptr) {
      policy_.report(line);
    } else {
      fmt::print(stderr, "{}\n", line);
    }
  });
  return files_.get();
}

Seat Budget::sit(std::shared_ptr<Share> share) {
  std::lock_guard lock(entries_mutex_);
  std::optional<unsigned> seat;
  if (auto* seat_files = files()) seat = seat_files->take();
  // The list keeps its own reference, as the returned Seat takes over the parameter.
  entries_.push_back(SeatEntry{seat, share});
  // Gives the new engine its share before sit() returns, and adjusts the others.
  look_and_reshare();
  return Seat(*this, std::move(share));
}

void Budget::leave(const std::shared_ptr<Share>& share) {
  std::lock_guard lock(entries_mutex_);
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const SeatEntry& entry) { return entry.share == share; });
  if (found != entries_.end()) {
    // Copied first, because erasing the entry invalidates the iterator.
    const auto seat = found->seat;
    entries_.erase(found);
    if (auto* seat_files = files(); seat && seat_files) seat_files->give_back(*seat);
  }
  look_and_reshare();
}

void Budget::look_and_reshare() {
  auto* seat_files = files();
  others_.store(seat_files ? seat_files->others() : 0, std::memory_order_relaxed);
  {
    std::lock_guard lock(looked_mutex_);
    looked_ = policy_.now();
  }
  reshare();
}

void Budget::reshare() {
  std::uint64_t mine = 0;
  unsigned unseated = 0;
  for (const SeatEntry& entry : entries_) {
    if (entry.seat) {
      // The seats form a 64-bit mask, so a seat number must be below 64.
      mine |= std::uint64_t{1} << *entry.seat;
    } else {
      ++unseated;
    }
  }
  const std::uint64_t all = others_.load(std::memory_order_relaxed) | mine;
  const unsigned held = static_cast<unsigned>(std::popcount(all));
  const unsigned users = unseated + held;
  seated_.store(users, std::memory_order_relaxed);
  // Avoids dividing by zero below; seated_ has already been set to 0.
  if (users == 0) return;

  // Every process ranks the seats alike, so the shares of all processes add
  // up to the total: the seats in seat order, then this process's unseated
  // engines in the order they came.
  const unsigned total = policy_.budget(users);
  // A total of 7 for 3 users gives base 2 and extra 1, so rank 0 gets 3 and the other two get 2.
  const unsigned base = total / users;
  const unsigned extra = total % users;
  unsigned next_unseated = held;
  for (const SeatEntry& entry : entries_) {
    // A seat's rank is the number of held seats below it: with seats 0 and 3 held, seat 3 keeps
    // bit 0 of the mask and ranks 1.
    const unsigned rank = entry.seat
                              ? static_cast<unsigned>(std::popcount(all & ((std::uint64_t{1} << *entry.seat) - 1)))
                              : next_unseated++;
    entry.share->store(rank < extra ? base + 1 : base, std::memory_order_relaxed);
  }
}

void Budget::refresh() {
  std::lock_guard lock(entries_mutex_);
  if (entries_.empty()) return;
  auto* seat_files = files();
  if (seat_files == nullptr) return;
  const auto now = policy_.now();
  {
    std::lock_guard looked(looked_mutex_);
    // Exactly half a second is enough for a new look.
    if (looked_ && now - *looked_ < LOOK_AGAIN) return;
  }
  const std::uint64_t before = others_.load(std::memory_order_relaxed);
  const std::uint64_t seen = seat_files->others();
  {
    std::lock_guard looked(looked_mutex_);
    // Set even when nothing changed, so an unchanged result also starts a new wait.
    looked_ = now;
  }
  if (seen == before) return;
  others_.store(seen, std::memory_order_relaxed);
  reshare();
}

unsigned Budget::claim(unsigned wanted) {
  const unsigned total = most();
  unsigned used = claimed_.load(std::memory_order_relaxed);
  for (;;) {
    // With a total of 7 and 5 in use, a wish for 5 yields 2.
    const unsigned n = std::min(wanted, total > used ? total - used : 0u);
    if (n == 0) return 0;
    // A failed exchange reloads used, so the next round works out n again from the current count.
    if (claimed_.compare_exchange_weak(used, used + n, std::memory_order_relaxed)) return n;
  }
}

// The caller must not return more than it claimed: the count would wrap to a huge value and
// further claims would get nothing.
void Budget::give_back(unsigned workers) { claimed_.fetch_sub(workers, std::memory_order_relaxed); }

}  // namespace zl58_plugin::workers::budget
