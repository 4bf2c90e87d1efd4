#include "wrenfold_stereo/auto_gain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "wrenfold_rt/parker.h"

namespace wrenfold_stereo::auto_gain {
namespace {

using ::testing::HasSubstr;

TEST(AutoGainSaved, JsonRoundTripKeepsKeyAndPoints) {
  const Saved defaults;
  EXPECT_EQ(defaults.to_json(), R"({"sound":0,"db":[-5.82,-11.3,-15.86,-18.7]})");
  const Saved measured{{-1.25f, 0.1f, -60.0f, 12.0f}, std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(measured.to_json(), R"({"sound":18446744073709551615,"db":[-1.25,0.1,-60.0,12.0]})");
  for (const Saved& s : {defaults, measured}) EXPECT_EQ(Saved::from_json(s.to_json()), s);
}

TEST(AutoGainSaved, ReadsTheRecordAsAnObjectOrATwoElementArray) {
  const Saved expected{{-1.0f, -2.0f, -3.0f, -4.5f}, 7};
  for (std::string_view text : {
           R"({"sound":7,"db":[-1,-2,-3,-4.5]})",
           R"( {"db":[-1,-2,-3,-4.5],"sound":7,"other":"ignored"} )",
           R"([7,[-1,-2,-3,-4.5]])",
       }) {
    EXPECT_EQ(Saved::from_json(text), expected) << text;
  }
  // Beyond the float range a point becomes infinite (the calibration clamps
  // what it loads).
  EXPECT_EQ(Saved::from_json(R"({"sound":0,"db":[1e300,0,0,0]})")->points[0],
            std::numeric_limits<float>::infinity());
}

TEST(AutoGainSaved, RefusesWhatIsNotOneCompleteCurve) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"sound":0,"db":[-1,-2,-3]})", "invalid length 3, expected one correction a step"},
      {R"({"sound":0,"db":[-1,-2,-3,-4,-5]})", "invalid length 5, expected one correction a step"},
      {R"({"sound":0,"db":-1})", "invalid type: integer `-1`, expected one correction a step"},
      {R"({"sound":0,"db":[-1,-2,null,-4]})", "invalid type: null, expected f32"},
      {R"({"db":[-1,-2,-3,-4]})", "missing field `sound`"},
      {R"({"sound":0})", "missing field `db`"},
      {R"({"sound":0,"sound":1,"db":[-1,-2,-3,-4]})", "duplicate field `sound`"},
      {R"({"sound":-1,"db":[-1,-2,-3,-4]})", "invalid value: integer `-1`, expected u64"},
      {R"({"sound":1.0,"db":[-1,-2,-3,-4]})", "invalid type: floating point `1.0`, expected u64"},
      {R"([0,[-1,-2,-3,-4],1])", "invalid length 3, expected struct Any with 2 elements"},
      {R"("curve")", "invalid type: string \"curve\", expected struct Any"},
      {R"({"sound":0,"db":[-1,-2,-3,-4]} x)", "parse error"},
  };
  for (const Case& c : cases) {
    const auto saved = Saved::from_json(c.text);
    ASSERT_FALSE(saved.has_value()) << c.text;
    EXPECT_THAT(saved.error(), HasSubstr(c.error)) << c.text;
  }
}

TEST(AutoGainCurve, InterpolatesFromZeroAtNoDriveToTheLastPoint) {
  const Points p = {-4.0f, -10.0f, -14.0f, -20.0f};
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double drive, db;
  } rows[] = {
      {0.0, 0.0},   {3.0, -2.0},  {6.0, -4.0}, {9.0, -7.0}, {15.0, -12.0}, {18.0, -14.0},
      {24.0, -20.0}, {30.0, -20.0}, {inf, 0.0},  {nan, 0.0}, {-inf, 0.0},
  };
  for (const auto& row : rows) EXPECT_DOUBLE_EQ(Curve::at(p, row.drive), row.db) << row.drive;
}

TEST(AutoGainPublished, StoresFinitePointsHeldToTheRange) {
  Published curve;
  std::uint64_t seen = 0;
  EXPECT_EQ(curve.read(seen), std::nullopt);  // nothing new yet
  EXPECT_EQ(curve.saved(), Saved{});          // the default curve, no key
  curve.store({{std::numeric_limits<float>::quiet_NaN(), 20.0f, -100.0f, -3.0f}, 77});
  EXPECT_EQ(curve.saved(), (Saved{{0.0f, 12.0f, -60.0f, -3.0f}, 77}));
  EXPECT_EQ(curve.read(seen), (Points{0.0f, 12.0f, -60.0f, -3.0f}));
  EXPECT_EQ(curve.read(seen), std::nullopt);  // read once per change
  curve.store({{std::numeric_limits<float>::infinity(), -1.0f, -2.0f, -3.0f}, 5});
  EXPECT_EQ(curve.read(seen), (Points{0.0f, -1.0f, -2.0f, -3.0f}));
}

// Writers store curves whose points are all alike; a reader must never see
// two different points in one curve.
TEST(AutoGainPublished, AReaderNeverSeesATornCurve) {
  Published curve;
  curve.store({{1.0f, 1.0f, 1.0f, 1.0f}, 1});
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 20000; ++i) {
        const float v = static_cast<float>((i * 2 + w) % 70 - 59);
        curve.store({{v, v, v, v}, static_cast<std::uint64_t>(i)});
      }
    });
  }
  std::thread reader([&] {
    std::uint64_t seen = 0;
    std::size_t reads = 0;
    while (!done.load() || reads == 0) {
      if (const auto p = curve.read(seen)) {
        ++reads;
        ASSERT_TRUE((*p)[0] == (*p)[1] && (*p)[1] == (*p)[2] && (*p)[2] == (*p)[3]);
      }
    }
  });
  for (std::thread& t : writers) t.join();
  done = true;
  reader.join();
}

// K-weighting gain at a frequency: the steady-state power ratio of a sine.
double k_gain_db(double frequency, double rate) {
  KWeighted k(rate);
  const auto n = static_cast<std::size_t>(rate);  // one second
  double settle = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    k.push(std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    if (i == n / 2 - 1) settle = k.total;
  }
  const double mean_square = (k.total - settle) / static_cast<double>(n - n / 2);
  return 10.0 * std::log10(mean_square / 0.5);
}

TEST(AutoGainKWeighted, GainsAtOneAndTenKilohertz) {
  // The standard's filter lifts 997 Hz by 0.691 dB (its loudness offset)
  // and the highs by about 4 dB; the low cut takes 20 Hz down hard.
  EXPECT_NEAR(k_gain_db(997.0, 48000.0), 0.691, 0.01);
  EXPECT_NEAR(k_gain_db(1000.0, 48000.0), 0.69, 0.02);
  EXPECT_NEAR(k_gain_db(10000.0, 48000.0), 4.0, 0.1);
  EXPECT_LT(k_gain_db(20.0, 48000.0), -10.0);
  // The same design at another rate.
  EXPECT_NEAR(k_gain_db(997.0, 44100.0), 0.691, 0.01);
}

// A measurer whose energy rises by half the DRIVE given in dB (so each
// correction is minus half the DRIVE), counting what it does.
struct FakeMeasure {
  struct Controls {
    double gain = 1.0;
  };
  static inline std::atomic<int> built{0};
  static inline std::atomic<int> renders{0};

  FakeMeasure(const Controls& c, double) : gain(c.gain) { ++built; }
  double energy(double drive_db) {
    ++renders;
    return gain * std::pow(10.0, drive_db / 20.0);
  }
  double gain;
};

struct AutoGainCalibration : ::testing::Test {
  AutoGainCalibration() {
    FakeMeasure::built = 0;
    FakeMeasure::renders = 0;
    calibration.set_sample_rate(48000.0);
  }
  // Steps until no work remains; gives the steps taken.
  int run() {
    int steps = 1;
    while (calibration.step(job)) ++steps;
    return steps;
  }

  Calibration<FakeMeasure::Controls> calibration;
  std::optional<Job<FakeMeasure>> job;
};

TEST_F(AutoGainCalibration, MeasuresOnceAskedInSixSteps) {
  calibration.ask(9, {});
  EXPECT_EQ(run(), 6);  // the probe, the baseline, four points
  EXPECT_EQ(FakeMeasure::built, 1);
  EXPECT_EQ(FakeMeasure::renders, 5);
  EXPECT_EQ(calibration.saved(), (Saved{{-3.0f, -6.0f, -9.0f, -12.0f}, 9}));
  EXPECT_FALSE(job.has_value());
  // Asking again for the sound in force measures nothing.
  calibration.ask(9, {});
  EXPECT_EQ(run(), 1);
  calibration.ask(3, {});
  calibration.ask(9, {});  // back to the curve's own sound before it began
  EXPECT_FALSE(calibration.waiting());
  EXPECT_EQ(run(), 1);
}

TEST_F(AutoGainCalibration, WaitsForASampleRateAndWakesTheHelper) {
  Calibration<FakeMeasure::Controls> fresh;
  std::optional<Job<FakeMeasure>> none;
  wrenfold_rt::Parker helper;
  fresh.set_helper([&] { helper.unpark(); });
  fresh.ask(4, {});
  EXPECT_FALSE(fresh.step(none));
  EXPECT_TRUE(fresh.waiting());
  helper.park_for(std::chrono::seconds(5));  // returns at once: the token is there
  fresh.set_sample_rate(44100.0);
  EXPECT_TRUE(fresh.step(none));
  fresh.set_helper({});
}

TEST_F(AutoGainCalibration, ASupersededOrCancelledMeasurementStoresNothing) {
  // A newer sound replaces the job half way; only the newer one is stored.
  calibration.ask(5, {.gain = 1.0});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(calibration.step(job));
  calibration.ask(6, {.gain = 2.0});
  EXPECT_EQ(run(), 6);
  EXPECT_EQ(calibration.saved().key, 6u);
  EXPECT_EQ(FakeMeasure::built, 2);

  // Going back to a sound while it is measured: the job stops, nothing stored.
  calibration.ask(7, {});
  ASSERT_TRUE(calibration.step(job));
  ASSERT_TRUE(calibration.step(job));
  calibration.ask(6, {});
  EXPECT_FALSE(calibration.step(job));
  EXPECT_FALSE(job.has_value());
  EXPECT_EQ(calibration.saved().key, 6u);

  // Loading a curve cancels the queued request and stops a running job.
  calibration.ask(8, {});
  ASSERT_TRUE(calibration.step(job));
  calibration.ask(10, {});
  const Saved preset{{-1.0f, -2.0f, -3.0f, -4.0f}, 0};
  calibration.load(preset);
  EXPECT_FALSE(calibration.waiting());
  EXPECT_EQ(calibration.wanted(), 0u);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(calibration.saved(), preset);
}

TEST_F(AutoGainCalibration, SilenceGivesNoCorrection) {
  calibration.ask(12, {.gain = 0.0});
  run();
  EXPECT_EQ(calibration.saved(), (Saved{{0.0f, 0.0f, 0.0f, 0.0f}, 12}));
}

}  // namespace
}  // namespace wrenfold_stereo::auto_gain
