// The job inbox: requests carried from the connection threads to the window
// thread, and their answers back.
#include "zl58_plugin/core/agent/server.h"

#include <nlohmann/json.hpp>
#include <utility>

#include <fmt/format.h>

namespace zl58_plugin::agent::server {

// Room for one answer, and whether the job that would send it still exists.
struct Reply {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Outcome> outcome;
  bool sender_gone = false;
};

namespace {

using std::chrono::steady_clock;

void close_reply(Reply& reply, std::optional<Outcome> outcome) {
  {
    const std::lock_guard lock(reply.mutex);
    if (outcome && !reply.outcome) reply.outcome = std::move(outcome);
    reply.sender_gone = true;
  }
  reply.changed.notify_all();
}

bool claim(std::atomic<JobState>& state, JobState to) {
  JobState expected = JobState::QUEUED;
  return state.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

}  // namespace

Job::Job(std::string method, nlohmann::ordered_json params, std::shared_ptr<Reply> reply,
         std::shared_ptr<std::atomic<JobState>> state)
    : method_(std::move(method)),
      params_(std::make_unique<nlohmann::ordered_json>(std::move(params))),
      reply_(std::move(reply)),
      state_(std::move(state)) {}

Job::Job(Job&& other) noexcept = default;

Job& Job::operator=(Job&& other) noexcept {
  if (this != &other) {
    if (reply_) close_reply(*reply_, std::nullopt);
    method_ = std::move(other.method_);
    params_ = std::move(other.params_);
    reply_ = std::move(other.reply_);
    state_ = std::move(other.state_);
  }
  return *this;
}

Job::~Job() {
  if (reply_) close_reply(*reply_, std::nullopt);
}

void Job::answer(Outcome outcome) && {
  if (!reply_) return;
  close_reply(*reply_, std::move(outcome));
  reply_.reset();
}

Inbox::Inbox(Clock clock) : clock_(clock ? std::move(clock) : Clock(&steady_clock::now)) {}

Inbox::~Inbox() = default;

Outcome Inbox::ask(std::string method, nlohmann::ordered_json params, const std::atomic<bool>& stop,
                   Probe client_gone) {
  auto reply = std::make_shared<Reply>();
  auto state = std::make_shared<std::atomic<JobState>>(JobState::QUEUED);
  if (!push(Job(std::move(method), std::move(params), reply, state)))
    return tl::unexpected(ApiError(GONE, "the ZL-58 is no longer listening"));
  return wait(*reply, *state, stop, client_gone, clock_);
}

bool Inbox::push(Job job) {
  // Checked under the lock that close() clears the queue under, so no job
  // is left behind in a closed inbox.
  auto guard = mutex_.lock();
  if (closed_) return false;
  queue_.push_back(std::move(job));
  return true;
}

std::optional<Job> Inbox::take() {
  std::optional<Job> found;
  std::deque<Job> cancelled;  // dropped after the lock is released
  {
    auto guard = mutex_.lock();
    while (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      if (claim(*job.state_, JobState::TAKEN)) {
        found.emplace(std::move(job));
        break;
      }
      cancelled.push_back(std::move(job));
    }
  }
  return found;
}

void Inbox::close() {
  std::deque<Job> dropped;
  {
    auto guard = mutex_.lock();
    closed_ = true;
    dropped.swap(queue_);
  }
  // Their waiters wake as the jobs go.
}

std::size_t Inbox::queued() {
  auto guard = mutex_.lock();
  return queue_.size();
}

Outcome wait(Reply& reply, std::atomic<JobState>& state, const std::atomic<bool>& stop, Probe client_gone,
             const Clock& clock) {
  const auto start = clock();
  const auto cancel = [&] { return claim(state, JobState::CANCELLED); };
  while (true) {
    {
      std::unique_lock lock(reply.mutex);
      reply.changed.wait_for(lock, ANSWER_SLICE, [&] { return reply.outcome.has_value() || reply.sender_gone; });
      if (reply.outcome) return std::move(*reply.outcome);
      if (reply.sender_gone)
        return tl::unexpected(ApiError(GONE, "the ZL-58 stopped listening before it answered"));
    }
    // Once the window thread has taken the job, none of these can cancel it:
    // its answer is awaited however long it takes.
    if (stop.load() && cancel()) return tl::unexpected(ApiError(GONE, "the ZL-58 stopped listening"));
    if (client_gone() && cancel()) return tl::unexpected(ApiError(GONE, "the client has gone"));
    if (clock() - start >= TAKE_LIMIT && cancel()) {
      return tl::unexpected(ApiError(
          TIMED_OUT, fmt::format("the ZL-58's window did not take the request within {} s; nothing was done",
                                 TAKE_LIMIT.count())));
    }
  }
}

}  // namespace zl58_plugin::agent::server
