// For tests of the control thread: streams that can fail, block or lose the
// processor, a session state in memory, a clock the test moves, a round
// counter to wait on, and an audio source over the fake device library that
// the test may change while listing workers read it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/hold_testing.h"
#include "platform/audio/audio_testing.h"
#include "wrenfold_standalone/listing/lister.h"
#include "wrenfold_standalone/microphone.h"
#include "wrenfold_standalone/runtime/control.h"
#include "wrenfold_standalone/runtime/streams.h"

namespace wrenfold_standalone::runtime::testing {

// What the fake streams were asked and how they behave; shared with the
// test, read and changed under `mutex`.
struct StreamsLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<devices::Negotiated> opens;  // every open, in order
  int stops = 0;
  int running = 0;  // opened and not yet stopped
  // An open fails with this text when it gives one (the processor comes back).
  std::function<std::optional<std::string>(const devices::Negotiated&)> fail;
  bool lose_on_stop = false;  // stop reports the processor lost
  bool block_open = false;    // open waits until this is cleared
  bool throw_on_open = false;

  void unblock() {
    {
      std::lock_guard lock(mutex);
      block_open = false;
    }
    changed.notify_all();
  }
  // Waits until `count` opens have begun; false after a bound.
  bool wait_opens(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return opens.size() >= count; });
  }
  std::size_t open_count() {
    std::lock_guard lock(mutex);
    return opens.size();
  }
  devices::Negotiated last_open() {
    std::lock_guard lock(mutex);
    return opens.back();
  }
};

class FakePlaying final : public Playing {
 public:
  FakePlaying(std::shared_ptr<StreamsLog> log, Processor processor)
      : log_(std::move(log)), processor_(std::move(processor)) {}
  base::expected<Processor, std::string> stop() override {
    std::lock_guard lock(log_->mutex);
    ++log_->stops;
    --log_->running;
    log_->changed.notify_all();
    if (log_->lose_on_stop) return tl::unexpected(std::string(PROCESSOR_LOST));
    return std::move(processor_);
  }

 private:
  std::shared_ptr<StreamsLog> log_;
  Processor processor_;
};

class FakeStreams final : public Streams {
 public:
  explicit FakeStreams(std::shared_ptr<StreamsLog> log) : log_(std::move(log)) {}
  base::expected<std::unique_ptr<Playing>, OpenFailure> open(Processor processor, const devices::Negotiated& negotiated,
                                                           const AppHandle&) override {
    std::unique_lock lock(log_->mutex);
    log_->opens.push_back(negotiated);
    log_->changed.notify_all();
    log_->changed.wait(lock, [&] { return !log_->block_open; });
    if (log_->throw_on_open) throw std::runtime_error("broken invariant");
    if (log_->fail) {
      if (auto text = log_->fail(negotiated)) return tl::unexpected(OpenFailure{*text, std::move(processor)});
    }
    ++log_->running;
    return std::unique_ptr<Playing>(std::make_unique<FakePlaying>(log_, std::move(processor)));
  }

 private:
  std::shared_ptr<StreamsLog> log_;
};

// The instrument's saved state in memory.
class FakeSession final : public SessionState {
 public:
  base::expected<std::string, std::string> save() const override {
    std::lock_guard lock(mutex_);
    if (save_error) return tl::unexpected(*save_error);
    return state;
  }
  base::expected<void, std::string> restore(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    restored.emplace_back(bytes);
    if (restore_error) return tl::unexpected(*restore_error);
    state = bytes;
    return {};
  }
  void fail_saving(std::string text) {
    std::lock_guard lock(mutex_);
    save_error = std::move(text);
  }
  std::vector<std::string> restores() const {
    std::lock_guard lock(mutex_);
    return restored;
  }

  std::string state = "{\"version\":1}";
  std::optional<std::string> save_error;
  std::optional<std::string> restore_error;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> restored;
};

// A monotonic clock that moves only when the test says so.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point now() const { return start_ + std::chrono::nanoseconds(offset_.load()); }
  void advance(std::chrono::nanoseconds by) { offset_.fetch_add(by.count()); }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_{0};
};

// Counts the control thread's rounds, so that a test can wait for a state
// the thread reaches, or for rounds to pass, with a bound.
class Rounds {
 public:
  void end() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  // Waits until `done` holds at the end of a round; false after `bound`.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(mutex_);
    while (true) {
      const std::uint64_t seen = count_;
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (!changed_.wait_until(lock, deadline, [&] { return count_ != seen; })) return false;
    }
  }
  // Waits until `n` more rounds have ended.
  bool pass(std::uint64_t n) {
    std::uint64_t target = 0;
    {
      std::lock_guard lock(mutex_);
      target = count_ + n;
    }
    return wait_until([&] {
      std::lock_guard lock(mutex_);
      return count_ >= target;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

// The audio library's source over a fake host that the test changes under
// `mutex` while listing workers read it.
class LockedSource final : public listing::AudioSource {
 public:
  explicit LockedSource(std::shared_ptr<platform::audio::testing::FakeHost> host)
      : host_(host), inner_(std::move(host)) {}
  std::string name(const Device& device) override {
    std::lock_guard lock(mutex);
    return inner_.name(device);
  }
  base::expected<std::vector<Device>, std::string> devices() override {
    std::unique_lock lock(mutex);
    ++enumerations;
    hold_.changed().notify_all();
    hold_.pass(lock);
    return inner_.devices();
  }
  std::string backend() override {
    std::lock_guard lock(mutex);
    return inner_.backend();
  }
  std::optional<std::string> default_output_name() override {
    std::lock_guard lock(mutex);
    return inner_.default_output_name();
  }
  std::optional<devices::DeviceInfo> describe(const Device& device, const std::string& name) override {
    std::lock_guard lock(mutex);
    return inner_.describe(device, name);
  }
  int enumeration_count() {
    std::lock_guard lock(mutex);
    return enumerations;
  }
  // While held, enumerations wait.
  void hold() { hold_.hold(mutex); }
  void release() { hold_.release(mutex); }
  // Waits until `count` enumerations have begun.
  bool wait_enumerations(int count) {
    std::unique_lock lock(mutex);
    return hold_.changed().wait_for(lock, std::chrono::seconds(10), [&] { return enumerations >= count; });
  }

  std::mutex mutex;
  int enumerations = 0;

 private:
  std::shared_ptr<platform::audio::testing::FakeHost> host_;
  listing::DeviceSource inner_;
  base::testing::Hold hold_;
};

// A microphone that asks: undecided until the test answers the request it
// kept.
class AskingMicrophone final : public microphone::Microphone {
 public:
  struct State {
    std::mutex mutex;
    microphone::Permission permission = microphone::Permission::Undecided;
    std::function<void(bool)> answer;
    int requests = 0;
  };
  explicit AskingMicrophone(std::shared_ptr<State> state) : state_(std::move(state)) {}
  microphone::Permission status() override {
    std::lock_guard lock(state_->mutex);
    return state_->permission;
  }
  void request(std::function<void(bool)> answer) override {
    std::lock_guard lock(state_->mutex);
    ++state_->requests;
    state_->answer = std::move(answer);
  }
  std::string app_name() override { return "Synth"; }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wrenfold_standalone::runtime::testing
