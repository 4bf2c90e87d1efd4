#include "zl58/vca_lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"

namespace zl58::vca {
namespace {

using lanes::testing::Forced;
using lanes::testing::sample_bits;

constexpr int AMPLIFIER_TICKS = 120;

// One run of the table: member k's control voltage at tick s (none where
// NaN is not meant: `controls` says whether it gives one), its input's
// amplitude and whether member k's tanh is the library's throughout.
struct AmplifierCase {
  const char* name;
  std::function<double(std::size_t, int)> control;
  std::function<bool(std::size_t, int)> controls;
  double drive;
  std::function<bool(std::size_t)> exact;
};

bool every_tick(std::size_t, int) { return true; }
bool never(std::size_t) { return false; }
bool always(std::size_t) { return true; }

// An envelope sweeping the control range, each member a little apart.
double swept_control(std::size_t k, int s) {
  return 7.0 - 7.5 * std::cos(0.07 * s + 0.3 * static_cast<double>(k));
}

const std::vector<AmplifierCase>& amplifier_cases() {
  static const std::vector<AmplifierCase> table = {
      {.name = "sweeping, every member every tick",
       .control = swept_control,
       .controls = every_tick,
       .drive = 0.02,
       .exact = never},
      {.name = "sweeping, some members some ticks",
       .control = swept_control,
       .controls = [](std::size_t k, int s) { return (s + static_cast<int>(k)) % 3 == 0; },
       .drive = 0.02,
       .exact = never},
      {.name = "driven past the rational tanh",
       .control = swept_control,
       .controls = every_tick,
       .drive = 12.0,
       .exact = never},
      {.name = "the library's tanh throughout",
       .control = swept_control,
       .controls = [](std::size_t k, int s) { return (s + static_cast<int>(k)) % 2 == 0; },
       .drive = 0.02,
       .exact = always},
      {.name = "the library's tanh in every other member, the rational one in the rest",
       .control = swept_control,
       .controls = every_tick,
       .drive = 0.02,
       .exact = [](std::size_t k) { return k % 2 == 1; }},
      {.name = "the library's tanh in the first member alone, the others driven past the rational one",
       .control = swept_control,
       .controls = every_tick,
       .drive = 12.0,
       .exact = [](std::size_t k) { return k == 0; }},
      {.name = "beyond both ends of the table and on the grid's points",
       .control =
           [](std::size_t k, int s) {
             const int at = (s + static_cast<int>(k)) % 5;
             return at == 0 ? -3.0 : at == 1 ? 18.0 : at == 2 ? 15.95 : -1.0 + 0.05 * (s % 40);
           },
       .controls = every_tick,
       .drive = 0.02,
       .exact = never},
      {.name = "a NaN control for a while",
       .control =
           [](std::size_t k, int s) {
             return s >= 30 && s < 40 && k % 2 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                    : swept_control(k, s);
           },
       .controls = every_tick,
       .drive = 0.02,
       .exact = never},
  };
  return table;
}

// How the inputs reach the lanes: set before each tick, or read in place by
// tick_from, the x of the members side by side in one row or scattered
// (their order reversed, a gap between each), the y a few values apart.
enum class Feed { SET, SIDE_BY_SIDE, SCATTERED };
constexpr std::array<Feed, 3> FEEDS = {Feed::SET, Feed::SIDE_BY_SIDE, Feed::SCATTERED};
constexpr std::size_t Y_STRIDE = 3;

// The members' values compared bit for bit (any NaN alike).
void expect_same_bias(const Bias& lane, const Bias& alone, const char* what) {
  EXPECT_EQ(sample_bits(lane.gain), sample_bits(alone.gain)) << what;
  EXPECT_EQ(sample_bits(lane.offset), sample_bits(alone.offset)) << what;
  EXPECT_EQ(sample_bits(lane.inv_vt2), sample_bits(alone.inv_vt2)) << what;
  EXPECT_EQ(sample_bits(lane.r_in), sample_bits(alone.r_in)) << what;
  EXPECT_EQ(sample_bits(lane.coupling), sample_bits(alone.coupling)) << what;
  EXPECT_EQ(lane.exact, alone.exact) << what;
}

// Every member of every_tick count at every_tick width steps and takes its controls
// as bias_at and Vca::tick give them alone; every_tick fifth tick the first
// member's bias is changed by hand and refreshed instead, the way a voice
// deriving its values anew gives it.
TEST(VcaLanes, ControlsAndStepsAsAloneBitForBit) {
  const double dt = 1.0 / (4.0 * 48000.0);
  const Step step = Step::of(dt);
  for (const std::size_t width : lanes::widths()) {
    const Forced forced(width);
    for (const AmplifierCase& c : amplifier_cases()) {
      for (std::size_t count = 1; count <= lanes::MAX; ++count) {
        for (const Feed feed : FEEDS) {
          SCOPED_TRACE(testing::Message() << c.name << ", width " << width << ", " << count
                                          << " members, feed " << static_cast<int>(feed));
          std::array<Vca, lanes::MAX> laned{};
          std::array<Vca, lanes::MAX> alone{};
          std::array<Bias, lanes::MAX> bias{};
          std::array<Bias, lanes::MAX> expected{};
          std::array<double, lanes::MAX> w{};
          std::array<Member, lanes::MAX> members{};
          for (std::size_t k = 0; k < count; ++k) {
            bias[k] = expected[k] = bias_at(swept_control(k, -1), dt);
            w[k] = -2.4e-5 * static_cast<double>(k + 1);
            members[k] = {&laned[k], &bias[k], &w[k], &step};
          }
          Lanes lanes;
          lanes.begin(std::span(members.data(), count));
          std::array<double, 2 * lanes::MAX> x_places{};
          std::array<double, Y_STRIDE * lanes::MAX> y_places{};
          std::array<const double*, lanes::MAX> x_at{};
          for (std::size_t k = 0; k < count; ++k) {
            x_at[k] = feed == Feed::SCATTERED ? &x_places[2 * (count - 1 - k)] : &x_places[k];
          }
          if (feed != Feed::SET) lanes.read_from(std::span(x_at.data(), count));
          for (int s = 0; s < AMPLIFIER_TICKS; ++s) {
            for (std::size_t k = 0; k < count; ++k) {
              const double v = c.control(k, s);
              if (k == 0 && s % 5 == 4) {
                bias[k] = expected[k] = bias_at(v + 0.5, dt);
                lanes.refresh(k);
              } else if (c.controls(k, s)) {
                lanes.control(k, v, c.exact(k));
                expected[k] = bias_at(v, dt);
                expected[k].exact = c.exact(k);
              }
              const double x = c.drive * std::sin(0.9 * s + static_cast<double>(k));
              const double y = 0.1 * std::cos(0.4 * s);
              if (feed == Feed::SET) {
                lanes.set(k, x, y);
              } else {
                x_places[static_cast<std::size_t>(x_at[k] - x_places.data())] = x;
                y_places[Y_STRIDE * k] = y;
              }
            }
            if (feed == Feed::SET) {
              lanes.tick();
            } else {
              lanes.tick_from(y_places.data(), Y_STRIDE);
            }
            for (std::size_t k = 0; k < count; ++k) {
              const double x = c.drive * std::sin(0.9 * s + static_cast<double>(k));
              const double y = 0.1 * std::cos(0.4 * s);
              const double out = alone[k].tick(expected[k], x, w[k], y, step);
              ASSERT_EQ(sample_bits(lanes.out(k)), sample_bits(out)) << "member " << k << ", tick " << s;
              expect_same_bias(bias[k], expected[k], "the member's bias");
            }
          }
          // A control given after the last tick is taken at end.
          lanes.control(0, 3.25, c.exact(0));
          lanes.end();
          expected[0] = bias_at(3.25, dt);
          expected[0].exact = c.exact(0);
          expect_same_bias(bias[0], expected[0], "the bias given after the last tick");
          for (std::size_t k = 0; k < count; ++k) {
            EXPECT_EQ(sample_bits(laned[k].v_op), sample_bits(alone[k].v_op)) << k;
            EXPECT_EQ(sample_bits(laned[k].vc_out), sample_bits(alone[k].vc_out)) << k;
            EXPECT_EQ(sample_bits(laned[k].i_in), sample_bits(alone[k].i_in)) << k;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zl58::vca
