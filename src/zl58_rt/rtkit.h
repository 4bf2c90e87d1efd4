// The asking side of the RTKit broker (Linux).
//
// A thread without a real-time allowance of its own queues a request here
// without locks; the broker thread takes it, asks RTKit over the system bus
// and counts the answer in the request's group. Only the standalone
// application runs a broker; elsewhere every request ends with
// Why::NOT_ASKED.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include "base/expected.h"

#include "wrenfold_rt/parker.h"
#include "zl58_rt/group.h"

namespace zl58_rt::rtkit::ours {

#if defined(__linux__)

inline constexpr std::size_t CAPACITY = 64;

// Ids of the threads that asked RTKit, 0 marking a free entry. A thread keeps
// its entry from its first request until it ends. The broker demotes these
// threads when the CPU-time limit strikes.
using Table = std::array<std::atomic<std::int32_t>, CAPACITY>;

// Enters the calling thread (id `tid`) in `table` unless it is there
// already. False when the table is full or the thread is ending. A thread
// holds one entry: entering it in another table first frees the one it
// holds, so `table` must outlive the entries of the threads in it or see
// them freed.
bool note(Table& table, std::int32_t tid);

#endif

}  // namespace zl58_rt::rtkit::ours

namespace zl58_rt::rtkit {

#if defined(__linux__)

inline constexpr std::size_t SLOTS = 64;

// One request. `thread` is 0 while the slot is free, -1 while the asker
// writes it, and the asking thread's id once it is ready: the asker writes
// `group` and `generation` first and then the id (release); the broker reads
// the id first (acquire).
struct Slot {
  std::atomic<Group*> group{nullptr};
  std::atomic<std::int32_t> thread{0};
  std::atomic<std::uint32_t> generation{0};  // the group's generation when asked
};

// What the asking threads and the broker share: the request slots, the
// broker's wake-up and the threads that asked.
struct Requests {
  std::array<Slot, SLOTS> slots{};
  // Set only when the broker starts: null while no broker serves these
  // requests. The wake is async-signal-safe.
  std::atomic<wrenfold_rt::Parker*> broker{nullptr};
  ours::Table ours{};
};

// The process's requests, which the broker started by `enable` serves and
// its SIGXCPU handler reads.
Requests& process();

// Queues a request for the calling thread in `group` and wakes the broker.
// Counts the request in `pending`; a failure is counted in the group at once
// (NOT_ASKED without a broker, NO_SLOT when the tables are full) and given
// back. Never blocks, sleeps or waits.
base::expected<void, Why> ask(Group& group, Requests& requests = process());

// A ready request as the broker reads it.
struct Request {
  Group* group = nullptr;
  std::int32_t thread = 0;
  std::uint32_t generation = 0;
};

// The request in `slot` when it is ready; none while it is free or being
// written.
std::optional<Request> ready(const Slot& slot);

// Frees `slot` for the next request, once the broker has dealt with it.
void release(Slot& slot);

#endif

}  // namespace zl58_rt::rtkit
