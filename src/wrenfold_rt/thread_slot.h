// A thread's entry in a table of thread ids (0 marks a free entry), held
// from the thread's first claim until it ends. The watchdog's table of
// real-time threads and the RTKit broker's table of the threads that asked
// it are such tables.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace wrenfold_rt {

// The entry of the calling thread in one kind of table: `Kind` is a tag
// type, and a thread holds at most one entry in tables of each kind.
template <class Kind>
class ThreadSlot {
 public:
  using Entry = std::atomic<std::int32_t>;

  // Enters thread `tid` (the calling thread's id) in `table` unless it is
  // there already: true when this call entered it, false when it already
  // was; none when the table is full or the thread is ending. Entering it in
  // another table of the kind first frees the entry it holds, so `table`
  // must outlive the entries of the threads in it or see them freed.
  static std::optional<bool> enter(std::span<Entry> table, std::int32_t tid) {
    if (place.torn_down) return std::nullopt;
    if (place.index >= 0 && place.table == table.data()) return false;
    leave();
    for (std::size_t i = 0; i < table.size(); ++i) {
      std::int32_t free = 0;
      if (table[i].compare_exchange_strong(free, tid, std::memory_order_acq_rel)) {
        place.table = table.data();
        place.index = static_cast<std::ptrdiff_t>(i);
        leaver.armed = true;
        return true;
      }
    }
    return std::nullopt;
  }

  // Frees the calling thread's entry, if it holds one.
  static void leave() {
    if (place.index < 0) return;
    place.table[place.index].store(0, std::memory_order_release);
    place.table = nullptr;
    place.index = -1;
  }

 private:
  // Trivially destructible, so that it stays readable while the thread's
  // other thread-local objects are torn down.
  struct Place {
    Entry* table = nullptr;
    std::ptrdiff_t index = -1;
    bool torn_down = false;
  };
  // Frees the entry when the thread ends; armed on the first claim.
  struct Leaver {
    bool armed = false;
    ~Leaver() {
      if (!armed) return;
      place.torn_down = true;
      leave();
    }
  };
  static inline thread_local constinit Place place{};
  static inline thread_local Leaver leaver{};
};

}  // namespace wrenfold_rt
