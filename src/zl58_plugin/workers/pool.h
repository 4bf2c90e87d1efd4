// Voice workers: the pool whose workers render the voices of one chunk
// beside the audio thread, drawing on the machine-wide budget.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include "base/expected.h"
#include <utility>
#include <vector>

#include "base/poison_mutex.h"
#include "wrenfold_rt/backoff.h"
#include "wrenfold_rt/flush.h"
#include "wrenfold_rt/parker.h"
#include "wrenfold_rt/sys.h"
#include "wrenfold_rt/watchdog.h"
#include "zl58_plugin/workers/budget.h"

#if defined(__APPLE__)
#include "wrenfold_rt/work_interval.h"
#endif

namespace zl58_plugin::workers::pool {

// --- The job board ------------------------------------------------------------

inline constexpr std::size_t JOBS = 10;     // the most jobs of one offer
inline constexpr std::size_t FRAMES = 128;  // the longest chunk

// A slot's stamp: the epoch of the offer in which a worker finished its job,
// with this bit set when the slot was poisoned and nothing was rendered.
inline constexpr std::uint64_t UNRENDERED = std::uint64_t{1} << 63;

// The offer's cursor: the next job to hand out (bits 0..7), the number of
// jobs (8..15), the closed mark (16) and the epoch (32..63, never 0 once
// published).
inline constexpr std::uint64_t CLOSED = std::uint64_t{1} << 16;
constexpr std::uint64_t word(std::uint32_t epoch, std::size_t count) {
  return std::uint64_t{epoch} << 32 | std::uint64_t{count & 0xff} << 8;
}
constexpr std::uint32_t epoch_of(std::uint64_t cursor) { return static_cast<std::uint32_t>(cursor >> 32); }
constexpr std::size_t next_of(std::uint64_t cursor) { return cursor & 0xff; }
constexpr std::size_t count_of(std::uint64_t cursor) { return (cursor >> 8) & 0xff; }

// The epoch after `epoch`; it skips 0, which a fresh worker takes for "no
// offer seen".
constexpr std::uint32_t next_epoch(std::uint32_t epoch) { return epoch == UINT32_MAX ? 1 : epoch + 1; }

// Whether rendering `jobs` two at a time on `threads` threads, a pair
// counting as two voices' work, takes no more turns than rendering them one
// by one.
constexpr bool pairs_fit(std::size_t jobs, std::size_t threads) {
  if (threads == 0) return false;
  const auto up = [](std::size_t a, std::size_t b) { return (a + b - 1) / b; };
  return 2 * up(up(jobs, 2), threads) <= up(jobs, threads);
}

// How many jobs one claim takes when claims may take up to `allowed` jobs
// and `threads` threads share `jobs`: two only when pairs take no more turns
// than single jobs (pairs_fit); more (voices side by side in the lanes of a
// vector, where several cost about what one does) shares the jobs out
// evenly, at most `allowed` a claim; else one.
constexpr std::size_t group_size(std::size_t jobs, std::size_t threads, std::size_t allowed) {
  if (allowed <= 1 || threads == 0) return 1;
  if (allowed == 2) return pairs_fit(jobs, threads) ? 2 : 1;
  const std::size_t even = (jobs + threads - 1) / threads;
  return std::clamp<std::size_t>(even, 1, allowed);
}

// Jobs handed out by one claim: none, or `count` from `first` on.
struct Taken {
  std::size_t first = 0;
  std::size_t count = 0;
};

// Claims the next job of the open offer of `epoch`; nothing once the offer
// is closed, spent or past.
Taken take(std::atomic<std::uint64_t>& cursor, std::uint32_t epoch);
// The same, up to `group` (at least 1) jobs at once.
Taken take_some(std::atomic<std::uint64_t>& cursor, std::uint32_t epoch, std::size_t group);
// Whether the offer of `epoch` is still open.
bool current(const std::atomic<std::uint64_t>& cursor, std::uint32_t epoch);

// What a worker shares with the pool's thread: the offer's fields, all
// atomics so that the offering thread writes them while workers read. The
// cursor is stored last with release ordering; workers read it first.
template <class S, std::size_t MIX_WORDS>
struct Board {
  Board(std::vector<std::shared_ptr<S>> slots, std::size_t workers)
      : slots(std::move(slots)),
        done(std::make_unique<std::atomic<std::uint64_t>[]>(this->slots.size())),
        parkers(std::make_unique<wrenfold_rt::Parker[]>(workers)) {}

  const std::vector<std::shared_ptr<S>> slots;
  const std::unique_ptr<std::atomic<std::uint64_t>[]> done;  // one stamp a slot
  const std::unique_ptr<wrenfold_rt::Parker[]> parkers;       // one a worker
  std::atomic<std::uint64_t> cursor{0};
  std::array<std::atomic<std::uint8_t>, JOBS> jobs{};
  std::atomic<std::uint32_t> frames{0};
  std::atomic<double> rate{0.0};
  std::array<std::atomic<double>, MIX_WORDS> mix{};
  std::array<std::atomic<double>, FRAMES> input{};
  std::atomic<double> time_scale{1.0};
  std::atomic<std::uint32_t> flush{0};  // the offering thread's flush mode
  std::atomic<bool> stop{false};        // the workers exit
  std::atomic<bool> rest{false};        // idle workers park at once
  std::atomic<std::uint8_t> claim{1};   // the most jobs one claim takes
  std::atomic<unsigned> parked{0};      // workers parked now
  std::atomic<std::uint64_t> wake_ups{0};  // times a worker came back from parking
  // Jobs of the offer not yet stamped; the worker that stamps the last
  // wakes the offering thread, which waits parked when nothing bounds its
  // wait (offline).
  std::atomic<std::uint32_t> pending{0};
  wrenfold_rt::Parker owner;
  zl58_rt::Group* rt_group = nullptr;      // real-time workers count themselves here
#if defined(__APPLE__)
  std::optional<wrenfold_rt::WorkInterval> interval;
#endif
};

namespace detail {
// Clears the workers' `group` before real-time workers start; gives the
// watchdog's hold, which keeps it running (on Linux) while they do.
wrenfold_rt::Watching before_realtime_workers(zl58_rt::Group& group);
// Asks for real time in the workers' `group`; the first failure of the
// process says so on standard error.
void promote_worker(zl58_rt::Group& group, std::chrono::nanoseconds period);
#if defined(__APPLE__)
std::optional<wrenfold_rt::WorkInterval> voices_interval();
#endif
}  // namespace detail

// --- The pool -------------------------------------------------------------------

// A fixed set of workers "zl58-voices-<n>" that render the jobs of one chunk
// beside the thread that offers it. `S` is a slot: a base::PoisonMutex
// `mutex` over a `value` that renders one chunk with
//   value.play(frames, input, sample_rate, mix)
// and several at once (a span of pointers to the values) with the static
//   decltype(value)::play_group(values, frames, input, sample_rate, mix);
// `M` is the mix, handed to the workers as M::WORDS doubles (M::to_array,
// M::from_array).
//
// The owning thread calls play, block and rest; nothing there allocates or
// waits on a lock, it only tries them. Starting and dropping a pool (which
// joins its workers) belong on other threads.
template <class S, class M>
class Pool {
 public:
  using Clock = std::chrono::steady_clock;
  using Slots = std::vector<std::shared_ptr<S>>;
  using Flags = std::array<bool, JOBS>;
  using Shared = Board<S, M::WORDS>;
  using Value = decltype(S::value);

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A pool rendering `slots`. With a `period` (the host's largest block) its
  // workers are real time and taken from `budget` (up to `wanted`, maybe
  // none); without one (offline) it has `wanted` ordinary workers. `share`
  // is the engine's share of the budget, if it has one. With `touch`, every
  // slot is locked once first, so that a render still running on a former
  // pool's worker has finished. Gives the system's error when a thread cannot
  // be started.
  static base::expected<std::unique_ptr<Pool>, std::error_code> start_seated(
      budget::Budget& budget, unsigned wanted, Slots slots, std::optional<std::chrono::nanoseconds> period,
      std::shared_ptr<budget::Share> share, bool touch) {
    std::unique_ptr<Pool> pool(new Pool);
    pool->share_at_start_ = share ? share->load(std::memory_order_relaxed) : 0;
    const unsigned n = period ? budget.claim(wanted) : wanted;
    if (period) pool->budget_ = &budget;
    pool->claimed_ = n;
    pool->short_ = n < wanted;
    pool->share_ = std::move(share);
    pool->board_ = std::make_shared<Shared>(std::move(slots), n);
#if defined(__APPLE__)
    if (period && n > 0) pool->board_->interval = detail::voices_interval();
#endif
    if (touch) {
      for (const auto& slot : pool->board_->slots) {
        const auto guard = slot->mutex.lock();
      }
    }
    if (period && n > 0) {
      pool->board_->rt_group = &budget.group();
      pool->watching_.emplace(detail::before_realtime_workers(budget.group()));
    }
    pool->threads_.reserve(n);
    for (unsigned k = 0; k < n; ++k) {
      try {
        pool->threads_.emplace_back(&Pool::work, pool->board_, period, k);
      } catch (const std::system_error& error) {
        return tl::unexpected(error.code());
      }
    }
    return pool;
  }

  // Stops and joins the workers and gives them back to the budget.
  ~Pool() {
    if (!board_) return;
    board_->stop.store(true, std::memory_order_relaxed);
    for (std::size_t k = 0; k < threads_.size(); ++k) {
      board_->parkers[k].unpark();
      threads_[k].join();
    }
    if (budget_ != nullptr) budget_->give_back(claimed_);
  }

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // The end of the current host block (none offline) and the part of the
  // block one chunk stands for; once per block.
  void block(std::optional<Clock::time_point> end, double time_scale) {
    deadline_ = end;
    board_->time_scale.store(time_scale, std::memory_order_relaxed);
  }

  // The host block is over: idle workers sleep until the next offer.
  void rest() { board_->rest.store(true, std::memory_order_relaxed); }

  // Renders the chunk of every slot in `jobs` (at most JOBS) with the
  // workers' help, at most `limit` threads at once counting this one, and
  // up to `group_allowed` jobs a claim (group_size); gives for each job
  // whether its voice was rendered. A job not finished by `deadline` (or by
  // the block's end, when the call itself comes late) counts as not
  // rendered; a busy or poisoned slot is never waited for.
  Flags play(std::span<const std::size_t> jobs, std::size_t frames, std::span<const double> input, double rate,
             const M& mix, std::size_t group_allowed, std::size_t limit,
             std::optional<Clock::time_point> deadline) {
    Flags flags{};
    const std::size_t n = std::min(jobs.size(), JOBS);
    frames = std::min({frames, FRAMES, input.size()});
    input = input.first(frames);
    const auto now = Clock::now();
    const bool late = deadline && now >= *deadline;
    const std::optional<Clock::time_point> wait_until = late ? deadline_ : deadline;
    if (threads_.empty() || (late && (!deadline_ || now >= *deadline_))) {
      // Alone: this thread renders every job, in claims of group_allowed
      // as a worker would take them, so the voices still step side by side.
      const std::size_t group = std::max<std::size_t>(group_allowed, 1);
      for (std::size_t first = 0; first < n; first += group) {
        render_here(jobs, {first, std::min(group, n - first)}, frames, input, rate, mix, flags);
      }
      return flags;
    }

    const std::size_t group = group_size(n, std::min<std::size_t>(threads_.size() + 1, limit), group_allowed);
    offer(jobs.first(n), frames, input, rate, mix, group);
    const std::size_t units = (n + group - 1) / group;
    const std::size_t wake = std::min({units, limit, threads_.size() + 1});
    for (std::size_t k = 0; k + 1 < wake; ++k) board_->parkers[k].unpark();
    wakes_sent_ += wake > 0 ? wake - 1 : 0;

    // Take jobs like a worker; a busy slot is skipped, never waited for.
    std::array<bool, JOBS> mine{};
    for (;;) {
      const Taken t = take_some(board_->cursor, epoch_, group);
      if (t.count == 0) break;
      std::fill_n(mine.begin() + static_cast<std::ptrdiff_t>(t.first), t.count, true);
      render_here(jobs, t, frames, input, rate, mix, flags);
      board_->pending.fetch_sub(static_cast<std::uint32_t>(t.count), std::memory_order_acq_rel);
    }

    // Wait for the others' jobs, each finished once its stamp is there and
    // the worker has let go of the slot.
    for (std::size_t j = 0; j < n; ++j) {
      if (mine[j]) continue;
      S& slot = *board_->slots[jobs[j]];
      const std::atomic<std::uint64_t>& done = board_->done[jobs[j]];
      wrenfold_rt::Backoff backoff;
      for (std::uint32_t probe = 1;; ++probe) {
        const std::uint64_t stamp = done.load(std::memory_order_acquire);
        if ((stamp & ~UNRENDERED) == epoch_) {
          const auto guard = slot.mutex.try_lock();
          if (guard.owns()) {
            flags[j] = (stamp & UNRENDERED) == 0;
            break;
          }
        }
        if (wait_until) {
          wrenfold_rt::spin_hint();
          if (probe % 16 == 0 && Clock::now() >= *wait_until) break;
        } else if (probe > OWNER_SPINS && board_->pending.load(std::memory_order_acquire) != 0) {
          // Offline: asleep until the last job's worker wakes this thread,
          // rather than spinning beside the workers for the CPUs.
          board_->owner.park_for(OWNER_PARK_BOUND);
        } else {
          backoff.snooze();
        }
      }
    }
    board_->cursor.fetch_or(CLOSED, std::memory_order_acq_rel);
    return flags;
  }

  // The engine's share moved since the pool started.
  bool moved() const { return share_ && share_->load(std::memory_order_relaxed) != share_at_start_; }
  // The pool no longer has the size the budget would give it now.
  bool stale() const { return moved() || (short_ && budget_ != nullptr && budget_->left() > 0); }
  // A pool with more workers than this one could be started beside it.
  bool fuller_beside() const {
    if (share_ && share_->load(std::memory_order_relaxed) < workers()) return false;
    return budget_ != nullptr && budget_->left() > workers();
  }

  // The epoch of the last offer (for tests).
  std::uint32_t epoch() const { return epoch_; }
  // What tests watch of the workers: how many are parked now, how often one
  // came back from parking, and how many wake-ups play has sent.
  unsigned parked() const { return board_->parked.load(std::memory_order_acquire); }
  std::uint64_t wake_ups() const { return board_->wake_ups.load(std::memory_order_acquire); }
  std::uint64_t wakes_sent() const { return wakes_sent_; }

  // How many lane groups (several jobs rendered together) the offering
  // thread has rendered itself (for tests).
  std::uint64_t groups_here() const { return groups_here_; }

 private:
  Pool() = default;

  // Renders the jobs `t` on this thread: those whose slots are free
  // together (one alone), a busy or poisoned one skipped, never waited for.
  void render_here(std::span<const std::size_t> jobs, Taken t, std::size_t frames, std::span<const double> input,
                   double rate, const M& mix, Flags& flags) {
    std::array<std::optional<base::PoisonMutex::Guard>, JOBS> guards;
    std::array<Value*, JOBS> values;
    std::size_t usable = 0;
    for (std::size_t j = t.first; j < t.first + t.count; ++j) {
      S& slot = *board_->slots[jobs[j]];
      guards[j].emplace(slot.mutex, std::try_to_lock);
      if (!guards[j]->usable()) continue;
      values[usable++] = &slot.value;
      flags[j] = true;
    }
    if (usable == 1) {
      values[0]->play(frames, input, rate, mix);
    } else if (usable > 1) {
      Value::play_group(std::span<Value* const>(values.data(), usable), frames, input, rate, mix);
      ++groups_here_;
    }
  }

  // Probes of a job's stamp before the offering thread parks, when its
  // wait has no deadline, and the longest it parks before it looks again.
  static constexpr std::uint32_t OWNER_SPINS = 256;
  static constexpr std::chrono::microseconds OWNER_PARK_BOUND{500};

  void offer(std::span<const std::size_t> jobs, std::size_t frames, std::span<const double> input, double rate,
             const M& mix, std::size_t group) {
    Shared& board = *board_;
    epoch_ = next_epoch(epoch_);
    board.pending.store(static_cast<std::uint32_t>(jobs.size()), std::memory_order_relaxed);
    for (std::size_t j = 0; j < jobs.size(); ++j) board.jobs[j].store(static_cast<std::uint8_t>(jobs[j]), std::memory_order_relaxed);
    board.frames.store(static_cast<std::uint32_t>(frames), std::memory_order_relaxed);
    board.rate.store(rate, std::memory_order_relaxed);
    const auto words = mix.to_array();
    for (std::size_t w = 0; w < words.size(); ++w) board.mix[w].store(words[w], std::memory_order_relaxed);
    for (std::size_t f = 0; f < frames; ++f) board.input[f].store(input[f], std::memory_order_relaxed);
    board.flush.store(wrenfold_rt::flush_mode(), std::memory_order_relaxed);
    board.claim.store(static_cast<std::uint8_t>(group), std::memory_order_relaxed);
    board.rest.store(false, std::memory_order_relaxed);
    board.cursor.store(word(epoch_, jobs.size()), std::memory_order_release);
  }

  // The body of worker `index`: waits for offers and renders what it can
  // claim of them until the pool stops.
  static void work(std::shared_ptr<Shared> shared, std::optional<std::chrono::nanoseconds> period, unsigned index) {
    using namespace std::chrono_literals;
    constexpr auto SPIN = 50us;       // hot after an offer: a block's chunks follow closely
    constexpr auto PARK_BOUND = 100ms;  // a parked worker looks again at least this often
    Shared& board = *shared;
    wrenfold_rt::sys::name_this_thread("zl58-voices-" + std::to_string(index));
    wrenfold_rt::Parker& parker = board.parkers[index];
    parker.park_for(1ns);  // a wake-up meant for an earlier life
    const auto park = [&] {
      board.parked.fetch_add(1, std::memory_order_acq_rel);
      parker.park_for(PARK_BOUND);
      // Counted before the worker looks at the board again, so that a job it
      // takes is never seen without its wake-up.
      board.wake_ups.fetch_add(1, std::memory_order_acq_rel);
      board.parked.fetch_sub(1, std::memory_order_acq_rel);
    };
    if (period) detail::promote_worker(*board.rt_group, *period);
#if defined(__APPLE__)
    Interval interval(board, period, index);
#endif
    std::uint32_t flush = wrenfold_rt::flush_mode();
    std::uint32_t last = 0;
    std::array<double, FRAMES> input{};
    std::array<double, M::WORDS> words{};
    for (;;) {
      // Spin for a while, then park, until a new offer comes.
      std::uint64_t cursor = 0;
      const auto t0 = Clock::now();
      for (std::uint32_t spin = 1;; ++spin) {
        if (board.stop.load(std::memory_order_relaxed)) return;
        cursor = board.cursor.load(std::memory_order_acquire);
        if (epoch_of(cursor) != last) break;
        if (board.rest.load(std::memory_order_relaxed)) {
#if defined(__APPLE__)
          interval.finish();
#endif
          park();
          continue;
        }
        wrenfold_rt::spin_hint();
        if (spin % 64 == 0 && Clock::now() - t0 >= SPIN) {
#if defined(__APPLE__)
          interval.finish();
#endif
          park();
        }
      }

      // Join the offer.
      const std::uint32_t epoch = epoch_of(cursor);
      last = epoch;
      const std::size_t frames = std::min<std::size_t>(board.frames.load(std::memory_order_relaxed), FRAMES);
      const double rate = board.rate.load(std::memory_order_relaxed);
      for (std::size_t w = 0; w < words.size(); ++w) words[w] = board.mix[w].load(std::memory_order_relaxed);
      const M mix = M::from_array(words);
      for (std::size_t f = 0; f < frames; ++f) input[f] = board.input[f].load(std::memory_order_relaxed);
      const std::uint32_t wanted = board.flush.load(std::memory_order_relaxed);
      if (wanted != flush) {
        wrenfold_rt::set_flush_mode(wanted);
        flush = wanted;
      }
      const std::size_t group = board.claim.load(std::memory_order_relaxed);
#if defined(__APPLE__)
      interval.begin(frames, rate);
#endif
      const Job job{board, epoch, frames, std::span<const double>(input.data(), frames), rate, mix};
      for (;;) {
        const Taken t = take_some(board.cursor, epoch, group);
        if (t.count == 0) break;
        std::array<std::size_t, JOBS> claimed;
        for (std::size_t k = 0; k < t.count; ++k) claimed[k] = board.jobs[t.first + k].load(std::memory_order_relaxed);
        const bool going = t.count == 1 ? job.single(claimed[0]) : job.group(std::span(claimed.data(), t.count));
        if (!going) break;  // the offer closed meanwhile
      }
    }
  }

  // One offer as a worker took it.
  struct Job {
    Shared& board;
    std::uint32_t epoch;
    std::size_t frames;
    std::span<const double> input;
    double rate;
    const M& mix;

    using Guard = base::PoisonMutex::Guard;

    // Renders slot `s` under `guard` and stamps it; false, touching nothing,
    // when the offer has closed.
    bool finish(Guard& guard, std::size_t s) const {
      if (!current(board.cursor, epoch)) return false;
      std::uint64_t stamp = epoch | UNRENDERED;
      if (!guard.poisoned()) {
        board.slots[s]->value.play(frames, input, rate, mix);
        stamp = epoch;
      }
      board.done[s].store(stamp, std::memory_order_release);
      stamped(1);
      return true;
    }

    // `count` jobs of the offer are stamped: the last wakes the offering
    // thread.
    void stamped(std::uint32_t count) const {
      if (board.pending.fetch_sub(count, std::memory_order_acq_rel) == count) board.owner.unpark();
    }

    bool single(std::size_t s) const {
      try {
        Guard guard = board.slots[s]->mutex.lock();
        return finish(guard, s);
      } catch (...) {
        // The render failed; its lock is poisoned now.
        board.done[s].store(epoch | UNRENDERED, std::memory_order_release);
        stamped(1);
        return true;
      }
    }

    // Slots `s` together when all are free at once; otherwise one by one,
    // keeping the locks already had and waiting for the others.
    bool group(std::span<const std::size_t> s) const {
      try {
        std::array<std::optional<Guard>, JOBS> guards;
        bool all = true;
        for (std::size_t k = 0; k < s.size(); ++k) {
          guards[k].emplace(board.slots[s[k]]->mutex, std::try_to_lock);
          all = all && guards[k]->usable();
        }
        if (all) {
          if (!current(board.cursor, epoch)) return false;
          std::array<Value*, JOBS> values;
          for (std::size_t k = 0; k < s.size(); ++k) values[k] = &board.slots[s[k]]->value;
          Value::play_group(std::span<Value* const>(values.data(), s.size()), frames, input, rate, mix);
          for (std::size_t k = 0; k < s.size(); ++k) board.done[s[k]].store(epoch, std::memory_order_release);
          stamped(static_cast<std::uint32_t>(s.size()));
          return true;
        }
        for (std::size_t k = 0; k < s.size(); ++k) {
          if (!guards[k]->owns()) {
            guards[k].reset();
            guards[k].emplace(board.slots[s[k]]->mutex);
          }
          if (!finish(*guards[k], s[k])) return false;
          guards[k].reset();
        }
        return true;
      } catch (...) {
        for (std::size_t k : s) {
          if ((board.done[k].load(std::memory_order_relaxed) & ~UNRENDERED) != epoch) {
            board.done[k].store(epoch | UNRENDERED, std::memory_order_release);
            stamped(1);
          }
        }
        return true;
      }
    }
  };

#if defined(__APPLE__)
  // A worker's membership of the board's audio work interval; worker 0
  // drives it, one interval per offer.
  class Interval {
   public:
    Interval(Shared& board, std::optional<std::chrono::nanoseconds> period, unsigned index)
        : board_(board), period_(period) {
      if (board.interval) token_ = board.interval->join();
      drives_ = index == 0 && token_ && period;
    }
    ~Interval() {
      finish();
      if (token_) board_.interval->leave(std::move(*token_));
    }
    void begin(std::size_t frames, double rate) {
      if (!drives_) return;
      finish();
      auto length = *period_ / 2;
      if (frames > 0 && rate > 0.0) {
        const double seconds = static_cast<double>(frames) / rate * board_.time_scale.load(std::memory_order_relaxed) * 0.5;
        length = std::min(length, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
      }
      started_ = board_.interval->start(length);
    }
    void finish() {
      if (started_) board_.interval->finish();
      started_ = false;
    }

   private:
    Shared& board_;
    std::optional<std::chrono::nanoseconds> period_;
    std::optional<wrenfold_rt::WorkInterval::Token> token_;
    bool drives_ = false;
    bool started_ = false;
  };
#endif

  // Let go after the workers are joined: the last pool's stops the watchdog.
  std::optional<wrenfold_rt::Watching> watching_;
  std::vector<std::thread> threads_;
  std::optional<Clock::time_point> deadline_;  // the end of the current host block
  std::shared_ptr<Shared> board_;
  budget::Budget* budget_ = nullptr;  // only for real-time workers
  unsigned claimed_ = 0;
  std::shared_ptr<budget::Share> share_;
  unsigned share_at_start_ = 0;
  std::uint32_t epoch_ = 0;
  std::uint64_t wakes_sent_ = 0;
  std::uint64_t groups_here_ = 0;
  bool short_ = false;  // fewer workers than were wanted
};

}  // namespace zl58_plugin::workers::pool
