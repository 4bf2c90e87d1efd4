/*
 * Parses a pack drawing under the limits, draws it once as a test when asked, and turns the
 * outcome into findings. A refused parse gives 0. After that the picture pixels are returned
 * whatever the test drawing does, so its failure shows in the report alone.
 */
#include "wrenfold_skin_pack/svg/check.h"

#include <cmath>

#include <fmt/format.h>

namespace wrenfold_skin_pack::svg {

std::uint64_t check(std::string_view file, std::string_view bytes, const Limits& limits, bool test_draw,
                    Report& report, TestBudget* budget, const DrawStep& step) {
  auto drawing = parse_at(bytes, limits, std::nullopt);
  if (!drawing) {
    report.reject("svg.refused", file, std::move(drawing.error()));
    return 0;
  }
  const std::uint64_t pixels = (*drawing)->cost.picture_pixels;
  if (!test_draw) return pixels;
  const std::uint32_t side = std::max<std::uint32_t>(std::min(longer_side((*drawing)->tree), limits.test_side), 1);
  // Waits for twice the limit and one more: with 100 ms the wait is 201 ms, so a drawing that
  // takes 150 ms is reported with its measured time. Huge limits go to UINT64_MAX instead of
  // wrapping round.
  const std::uint64_t wait_ms = limits.test_ms > (UINT64_MAX - 1) / 2 ? UINT64_MAX : 2 * limits.test_ms + 1;
  // Capped so that the wait in nanoseconds stays within half of INT64_MAX, leaving room to add it
  // to a clock's time.
  const auto wait = std::chrono::milliseconds(
      static_cast<std::chrono::milliseconds::rep>(std::min<std::uint64_t>(wait_ms, INT64_MAX / 2'000'000)));
  const std::string untested =
      "not drawn as a test: an earlier drawing's test is still running past its deadline (its counted cost is within "
      "the limit)";
  if (budget != nullptr && !budget->allows(wait)) {
    report.add(Severity::Note, "svg.untested", file, untested);
    return pixels;
  }
  // The drawing is moved away here, so its pixels and side are read above.
  const TestOutcome outcome = svg::test_draw(std::move(*drawing), side, wait, step);
  switch (outcome.kind) {
    case TestOutcome::Kind::Finished:
      if (outcome.ms > limits.test_ms) {
        report.reject("svg.slow", file,
                      fmt::format("drawn {} pixels across in {} ms, more than {} ms", side, outcome.ms, limits.test_ms));
      }
      break;
    case TestOutcome::Kind::TimedOut:
      report.reject("svg.slow", file, fmt::format("not drawn {} pixels across within {} ms", side, wait_ms));
      break;
    case TestOutcome::Kind::NotStarted:
      report.add(Severity::Note, "svg.untested", file, untested);
      break;
    case TestOutcome::Kind::NoSurface:
      report.reject("svg.size", file, "it has no size to draw at");
      break;
    case TestOutcome::Kind::BuffersRefused:
      report.reject("svg.refused", file, "its drawing buffers are past the limits");
      break;
    case TestOutcome::Kind::Failed:
      report.reject("svg.panicked", file, "drawing it as a test panicked");
      break;
  }
  return pixels;
}

}  // namespace wrenfold_skin_pack::svg
