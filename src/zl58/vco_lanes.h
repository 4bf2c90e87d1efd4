// The oscillators of a group of voices stepped side by side: the plain ramp
// steps (no sync request, no hold, nothing pending, no threshold crossing,
// no pulse edge; the Taylor step or the Runge-Kutta motion) of different
// oscillators run one in each lane of a vector;
// any other step leaves the lanes for Osc::tick_at. The outputs and states
// equal those of Osc::tick_at for each oscillator alone, bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zl58/lanes.h"
#include "zl58/vco.h"

namespace zl58::vco {

// One oscillator's step: what Osc::tick_at takes, and what it gives.
struct Tick {
  Osc* osc = nullptr;
  const Drive* drive = nullptr;
  std::span<const double> syncs;
  std::uint64_t step = 0;
  double dt = 0.0;
  double pw_level = 0.0;
  double amplitude = 0.0;
  double sync_hold = 0.0;
  Outputs out;
  // Where Lanes::tick_steps puts each step's outputs, one a step; or,
  // where `mixes` is set, each step's outputs mixed there instead:
  // saw·mix_saw + pulse·mix_pulse (a mixer's channel, worked out in lanes;
  // set for all of a Lanes' ticks or for none; the mix is taken at begin).
  Outputs* outs = nullptr;
  double* mixes = nullptr;
  double mix_saw = 0.0;
  double mix_pulse = 0.0;
};

// The oscillators of a group held in lanes, one field a row of lanes,
// while they step (for instance over the samples of an engine's chunk).
// Oscillators with the same motion (Taylor or Runge-Kutta) share a bank of
// up to begin's `width` lanes (its group's model's); the others (and a bank's lone member) step
// alone. Between begin and end the oscillators' ramp state (capacitor,
// cached exponential, pulse, comparator offset, correction windows and
// outputs) lives in the lanes, and the Osc records are stale but for the
// times of their steps' resets (and but for oscillators out of the lanes,
// between steps alone).
class Lanes {
 public:
  // At most lanes::MAX ticks, no oscillator twice; `ticks` must outlive the
  // use, and its oscillators may change only through tick until end.
  void begin(std::span<Tick> ticks, std::size_t width = lanes::width()) { begin(ticks, {}, width); }
  // The ticks of `first` and then those of `second`, numbered on from
  // first's (at most lanes::MAX in all, taken in that order): for instance
  // both oscillators of a few voices, in fewer banks than each alone.
  void begin(std::span<Tick> first, std::span<Tick> second, std::size_t width = lanes::width());
  // Tick k's drive, dt, pw_level, amplitude or mix changed: its lane takes
  // them again.
  void refresh(std::size_t k);
  // t.out = t.osc->tick_at(*t.drive, t.syncs, t.step, t.dt, t.pw_level,
  // t.amplitude, t.sync_hold) for every tick t.
  void tick();
  // tick `steps` (at most STEPS) times over, with the same syncs at every
  // step and the steps counting on from t.step (which stays the first's),
  // each step's t.out in t.outs[s] (or mixed in t.mixes[s]); the last
  // step's t.out is there by end (nothing reads it in between). Each
  // oscillator's steps run one after another, the oscillators in turn (none
  // may depend on another's steps), a bank's plain steps one after another
  // in one call.
  void tick_steps(std::size_t steps);
  // tick_steps(steps) of these lanes and then of `other`'s (none of whose
  // oscillators depends on these lanes' steps, nor these on its), with the
  // same results; where each holds a full bank whose members have no
  // requests (eight lanes beside two or four), the two banks' plain steps
  // run side by side in one call, step by step, so that their chains of
  // dependent operations overlap.
  void tick_steps_beside(Lanes& other, std::size_t steps);
  static constexpr std::size_t STEPS = 8;
  // The states go back to the oscillators.
  void end();

  // One bank's rows; its layout belongs to the lane code.
  struct Bank;

 private:
  // The rest of a bank's step after its lanes `plain` stepped side by side:
  // t.out for each member, the others stepped alone.
  static void finish_step(Bank& b, unsigned plain);
  // A bank's steps from `s` up to `steps`: runs of plain steps where it
  // can take them, single steps elsewhere; `past` is how far its members'
  // t.step stand past the call's first step's.
  static void bank_steps(Bank& b, std::size_t s, std::size_t steps, std::size_t& past);
  // After a run of `run` steps from `s` whose last step was plain in the
  // lanes `plain`: the resets of the whole steps cleared and, where the
  // last step was not plain in every lane, the rest of it.
  static void after_run(Bank& b, std::size_t s, std::size_t run, unsigned plain, std::size_t& past);
  // The rest of step `at` after its lanes `plain` stepped side by side,
  // each member's outputs put in its row.
  static void finish_at(Bank& b, std::size_t at, unsigned plain, std::size_t& past);
  // The ticks stepping alone, `steps` steps each.
  void alone_steps(std::size_t steps);
  // The bank that takes its runs of plain steps beside another's in
  // tick_steps_beside: the last full one (`last`) or the first; nullptr
  // where there is none.
  Bank* full_bank(bool last) const;
  static constexpr std::size_t BANKS = lanes::MAX / 2 + 1;
  std::array<Tick*, lanes::MAX> ticks_{};
  std::size_t count_ = 0;
  bool ticked_ = false;
  // How far the last call's last step stands past its ticks' t.step.
  std::uint64_t advance_ = 0;
  std::size_t banks_ = 0;
  std::array<std::uint8_t, lanes::MAX> bank_of_{};  // NONE: alone
  std::array<std::uint8_t, lanes::MAX> lane_of_{};
  std::array<std::uint8_t, lanes::MAX> alone_{};  // the ticks that step alone
  std::size_t alones_ = 0;
  struct alignas(64) Room {
    unsigned char bytes[4096];
  };
  std::array<Room, BANKS> room_;
  std::array<Bank*, BANKS> bank_{};
};

// tick for every tick at once through Lanes (one step).
void tick_lanes(std::span<Tick> ticks);

}  // namespace zl58::vco
