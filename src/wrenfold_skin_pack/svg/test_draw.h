// The test drawing of a pack drawing: drawn for real on a thread of its
// own under a deadline. A drawing that overruns is abandoned, not waited
// for; while an abandoned one still runs, no other test drawing starts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/raster/pixmap.h"
#include "wrenfold_skin_pack/svg/svg.h"

namespace wrenfold_skin_pack::svg {

// The count of test drawings abandoned at their deadline and still running.
struct TestDrawings {
  std::atomic<std::uint64_t> count{0};
};
extern TestDrawings TEST_DRAWINGS;

// The name of the test drawing's thread (the system keeps its first 15 bytes).
inline constexpr std::string_view TEST_THREAD = "skin-pack test drawing";

struct TestOutcome {
  enum class Kind : std::uint8_t {
    Finished,        // drawn in `ms` milliseconds
    TimedOut,        // not finished within the wait; abandoned
    NotStarted,      // an abandoned one still runs, or no thread could start
    NoSurface,       // no surface of that size could be made
    BuffersRefused,  // the memory check refused it
    Failed,          // the drawing failed, or the thread ended without an answer
  };
  Kind kind = Kind::Failed;
  std::uint64_t ms = 0;

  bool operator==(const TestOutcome&) const = default;
};

// The drawing step of the test thread: draws the tree onto the surface at
// the scale, stopping early once `cancel` is set (its caller gave up).
// Tests replace it; it may throw.
using DrawStep = std::function<void(const Tree& tree, platform::raster::Pixmap& surface, float scale,
                                    const std::atomic<bool>& cancel)>;

// The real step: svg::draw.
DrawStep default_draw_step();

// Draws the drawing with its longer side at `side` pixels on a thread
// named TEST_THREAD and waits for it at most max(wait, 1 ms).
TestOutcome test_draw(std::shared_ptr<const Drawing> drawing, std::uint32_t side, std::chrono::milliseconds wait,
                      const DrawStep& step = default_draw_step());

// Waits, at most `bound`, until no abandoned test drawing runs (for a
// program's exit and a plug-in's unload, so that no thread still runs this
// code); whether none runs.
bool settle_test_drawings(std::chrono::milliseconds bound);

// One pack's allowance of test-drawing time: once what is left cannot hold
// a whole wait, the pack's remaining drawings are not test-drawn.
class TestBudget {
 public:
  explicit TestBudget(std::chrono::milliseconds total = std::chrono::seconds(10));
  // Whether a wait of `wait` still fits.
  bool allows(std::chrono::milliseconds wait) const;

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace wrenfold_skin_pack::svg
