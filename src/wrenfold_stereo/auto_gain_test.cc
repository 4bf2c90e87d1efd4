#include "wrenfold_stereo/auto_gain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace wrenfold_stereo::auto_gain
