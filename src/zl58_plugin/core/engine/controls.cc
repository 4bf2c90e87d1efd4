/*
 * Derives the numbers the renderer works with from the user's settings, and splits offline voices
 * into groups for threads. mix_of builds a Mix, bounding settings such as voices and drive on the
 * way; to_array and from_array carry that Mix as plain doubles. offline_workers counts groups with
 * offline_group, so both must clamp voices to the same range.
 */
#include "zl58_plugin/core/engine/controls.h"

#include <algorithm>
#include <cmath>

#include "base/index.h"

namespace zl58_plugin::engine {
namespace {

using wrenfold_stereo::place::Placement;

}  // namespace

// Entropy 0.05 gives 0, 0.5 about 0.95 and 1 gives 2: the factor 20/19 stretches the upper 95 %
// over the full range.
double entropy_depth(double entropy) { return std::clamp((entropy * 100.0 - 5.0) * 20.0 / 19.0 / 100.0, 0.0, 1.0) * 2.0; }

Mix mix_of(const Controls& c, float bend) {
  Mix m;
  m.reach = c.reach;
  m.depth = entropy_depth(c.entropy);
  // Unlocked, the floor reaches 0.75 at entropy 0.05 and then rises with depth: 0.02 gives 0.3, 1
  // gives 2.75. LOCK zeroes it, which leaves depth alone to set the amount.
  m.floor = c.lock ? 0.0 : std::clamp(c.entropy / 0.05, 0.0, 1.0) * 0.75 + m.depth;
  m.amount = std::isnan(m.floor) || std::isnan(m.depth) ? m.floor : std::max(m.floor, m.depth);
  m.spread = c.spread;
  m.inner = std::clamp(c.inner, 0.0, 1.0);
  const double range = std::isfinite(c.bend_range) ? std::clamp(c.bend_range, 0.0, 12.0) : 0.0;
  m.bend_offset = range * static_cast<double>(bend) / 12.0;
  m.key_shift = c.calibration == zl58::calibration::Calibration::DRAWN ? 0.0 : -1.0;
  m.double_cents = c.double_ > 0.0 ? std::min(c.double_, 1.0) * 100.0 : 0.0;
  m.drive_gain = c.drive > 0.0 ? db_gain(std::min(c.drive, 24.0)) : 1.0;
  m.voices = std::clamp<std::size_t>(c.voices, 2, 10);
  if (!(c.doubled && !c.poly && !c.unison)) m.placement = c.placement;
  m.doubled = c.doubled;
  m.single = !(c.poly || c.unison || c.doubled);
  return m;
}

std::size_t offline_group(const Controls& c, std::size_t threads) {
  const std::size_t voices = std::clamp<std::size_t>(c.voices, 2, 10);
  const std::size_t fewest = c.doubled ? 1 : 2;
  // Eight voices on four threads give 2 slots; on sixteen the division gives 0 and `fewest` takes
  // over.
  return std::max(fewest, voices / std::max<std::size_t>(threads, 1));
}

unsigned offline_workers(const Controls& c) {
  if (!c.poly && !c.unison) return 0;
  const std::size_t voices = std::clamp<std::size_t>(c.voices, 2, 10);
  // Past this many the groups have their fewest slots and stay as many.
  const std::size_t groups = (voices + offline_group(c, voices) - 1) / offline_group(c, voices);
  // Eight voices make 4 groups, so 3 workers; doubled, one slot a group makes it 7.
  return static_cast<unsigned>(groups - 1);
}

std::array<double, Mix::WORDS> Mix::to_array() const {
  return {depth,
          floor,
          amount,
          spread,
          inner,
          bend_offset,
          key_shift,
          double_cents,
          drive_gain,
          placement ? static_cast<double>(*placement) : -1.0,
          static_cast<double>(voices),
          doubled ? 1.0 : 0.0,
          single ? 1.0 : 0.0,
          reach.pressure_mod,
          reach.pressure_filter,
          reach.timbre_mod,
          reach.timbre_filter};
}

// Words are read by position, so any reordering must be made in to_array too. A negative or NaN
// placement word leaves the placement empty.
Mix Mix::from_array(const std::array<double, WORDS>& w) {
  Mix m;
  m.depth = w[0];
  m.floor = w[1];
  m.amount = w[2];
  m.spread = w[3];
  m.inner = w[4];
  m.bend_offset = w[5];
  m.key_shift = w[6];
  m.double_cents = w[7];
  m.drive_gain = w[8];
  if (w[9] >= 0.0) m.placement = static_cast<Placement>(base::saturating_index(w[9], 1));
  m.voices = base::saturating_index(w[10], 10);
  m.doubled = w[11] != 0.0;
  m.single = w[12] != 0.0;
  m.reach = {w[13], w[14], w[15], w[16]};
  return m;
}

}  // namespace zl58_plugin::engine
