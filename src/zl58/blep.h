// Band-limiting of the corners of a piecewise-linear signal.
//
// A signal that is sampled once per step and has a corner (a sudden change
// of slope) between two samples aliases. Each corner is answered with a
// short polynomial correction spread over the four output samples around it
// (a band-limited ramp, "blamp"); the output runs one step behind the input
// so that the correction can reach the sample before the corner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zl58::blep {

// A corner that has been corrected: the step it fell in, its time within
// that step (0..1, or earlier after a change of step length), and its size
// as the change of slope per step.
struct Corner {
  std::uint64_t step = 0;
  double time = 0.0;
  double amplitude = 0.0;

  bool operator==(const Corner&) const = default;
};

// The residual of a band-limited ramp against the naive ramp at distance `d`
// (in steps, sample time minus corner time): nonzero for |d| < 2.
double residual(double d);

// One output's correction. A plain value: copy it with its oscillator.
struct Blep {
  static constexpr std::size_t CAPACITY = 112;

  std::array<Corner, CAPACITY> corners{};  // oldest first
  std::size_t count = 0;
  std::array<double, 4> window{};  // corrections of the next four outputs
  std::array<double, 2> delay{};   // uncorrected input, older first

  bool operator==(const Blep&) const = default;

  // Corrects a corner of size `amplitude` (change of slope per step) at time
  // `time` (0..1) within step `step`, and remembers it. The remembered
  // corners are thinned when the store is full: first those 6 or more steps
  // old, then, if 97 or more remain, those 3 or more steps old.
  void blamp(std::uint64_t step, double amplitude, double time);

  // The output for input `x`: the input of two pushes ago plus its
  // correction. Then the window and the delay line move on by one. Inline:
  // each oscillator pushes twice a step.
  double push(double x) {
    const double out = delay[0] + window[0];
    window = {window[1], window[2], window[3], 0.0};
    delay = {delay[1], x};
    return out;
  }

  // The step length changes by `ratio` = old length / new length between two
  // steps. `next_step` is the step (old numbering) that would have come
  // next, `new_next_step` its number in the new numbering. Corners 3 or more
  // new steps in the past are forgotten; the others are re-expressed in new
  // steps (their slopes divided by `ratio`) and the window is rebuilt from
  // them.
  void change_step(double ratio, std::uint64_t next_step, std::uint64_t new_next_step);

  // Forgets the corners that are `steps` or more steps older than `step`.
  void retain_within(std::uint64_t step, std::uint64_t steps);

  // The most recently remembered corner, if any.
  std::optional<Corner> newest() const;

  // No correction pending and the delay line full of `x`: the next outputs
  // are `x` without a step.
  void settle(double x);

 private:
  void remember(const Corner& corner);
};

}  // namespace zl58::blep
