/*
 * Draws a drawing on a detached thread and turns what happens into a TestOutcome. test_draw checks
 * memory and makes the surface on the calling thread, then starts run, which calls the step and
 * answers through a Channel both threads share. When the deadline passes first, the caller sets
 * the cancel flag and counts the thread in TEST_DRAWINGS; whichever side reaches the channel's
 * done flag second takes that count back. While the count is not zero, test_draw starts no thread,
 * and settle_test_drawings waits for it to fall to zero.
 */
#include "wrenfold_skin_pack/svg/test_draw.h"

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "wrenfold_skin_pack/svg/memory.h"
#include "wrenfold_skin_pack/svg/render.h"

namespace wrenfold_skin_pack::svg {

TestDrawings TEST_DRAWINGS;

namespace {

// The one-answer channel between a test drawing and its caller.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool failed = false;
  std::uint64_t ms = 0;
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};

  void send(bool failure, std::uint64_t elapsed) {
    {
      const std::lock_guard lock(mutex);
      answered = true;
      failed = failure;
      ms = elapsed;
    }
    changed.notify_all();
  }
};

void name_thread() {
  const std::string name(TEST_THREAD.substr(0, 15));
  pthread_setname_np(pthread_self(), name.c_str());
}

void run(std::shared_ptr<const Drawing> drawing, std::shared_ptr<platform::raster::Pixmap> surface, float scale,
         std::shared_ptr<Channel> channel, DrawStep step) {
  name_thread();
  const auto start = std::chrono::steady_clock::now();
  bool failed = false;
  // An exception leaving a thread's function would end the program, so it becomes a failed answer
  // instead.
  try {
    step(drawing->tree, *surface, scale, channel->cancel);
  } catch (...) {
    failed = true;
  }
  // Released before the answer goes out, so a caller that has its answer no longer shares the
  // drawing with this thread.
  drawing.reset();
  surface.reset();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  channel->send(failed, static_cast<std::uint64_t>(elapsed.count()));
  if (channel->done.exchange(true)) TEST_DRAWINGS.count.fetch_sub(1);
}

}  // namespace

DrawStep default_draw_step() {
  return [](const Tree& tree, platform::raster::Pixmap& surface, float scale, const std::atomic<bool>& cancel) {
    if (!draw(tree, Transform::scale(scale, scale), surface, &cancel) && !cancel.load()) {
      throw std::runtime_error("the drawing failed");
    }
  };
}

TestOutcome test_draw(std::shared_ptr<const Drawing> drawing, std::uint32_t side, std::chrono::milliseconds wait,
                      const DrawStep& step) {
  using Kind = TestOutcome::Kind;
  const Tree& tree = drawing->tree;
  if (!memory::check(tree, side, Limits{})) return {Kind::BuffersRefused};
  // Side 20 for a 10 by 5 drawing gives scale 2 and a 20 by 10 surface.
  const float scale = static_cast<float>(side) / std::fmax(tree.width, tree.height);
  const float w = std::fmax(1.0f, std::ceil(tree.width * scale)), h = std::fmax(1.0f, std::ceil(tree.height * scale));
  if (!(w <= 4294967295.0f && h <= 4294967295.0f)) return {Kind::NoSurface};
  std::shared_ptr<platform::raster::Pixmap> surface;
  try {
    auto made = platform::raster::Pixmap::make(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    if (!made) return {Kind::NoSurface};
    surface = std::make_shared<platform::raster::Pixmap>(std::move(*made));
  } catch (const std::exception&) {
    return {Kind::NoSurface};
  }
  if (TEST_DRAWINGS.count.load() != 0) return {Kind::NotStarted};
  auto channel = std::make_shared<Channel>();
  try {
    std::thread(run, std::move(drawing), std::move(surface), scale, channel, step).detach();
  } catch (const std::exception&) {
    return {Kind::NotStarted};
  }
  const auto bound = std::max(wait, std::chrono::milliseconds(1));
  std::unique_lock lock(channel->mutex);
  // The predicate also catches an answer sent before this wait began.
  if (channel->changed.wait_for(lock, bound, [&] { return channel->answered; })) {
    if (channel->failed) return {Kind::Failed};
    return {Kind::Finished, channel->ms};
  }
  lock.unlock();
  channel->cancel.store(true);
  // Counted before the exchange: the other way round, the thread could subtract first and wrap the
  // unsigned count. If the thread is already done, the exchange returns true and the count is
  // undone at once.
  TEST_DRAWINGS.count.fetch_add(1);
  if (channel->done.exchange(true)) TEST_DRAWINGS.count.fetch_sub(1);
  return {Kind::TimedOut};
}

bool settle_test_drawings(std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (TEST_DRAWINGS.count.load() != 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The allowance is wall-clock time from here on, whether or not a drawing runs.
TestBudget::TestBudget(std::chrono::milliseconds total) : end_(std::chrono::steady_clock::now() + total) {}

bool TestBudget::allows(std::chrono::milliseconds wait) const {
  return std::chrono::steady_clock::now() + wait <= end_;
}

}  // namespace wrenfold_skin_pack::svg
