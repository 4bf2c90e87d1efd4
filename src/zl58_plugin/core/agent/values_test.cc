/*
 * Checks the agent's view of the parameters against a live parameter set: the table's rows, the
 * lookup by name, and both directions of conversion between agents' values and normalized floats.
 * Each fixture test starts from a new parameter set with the table built over it, so a value
 * written to a parameter shows up at once in what its entry reads. The usual path is find, then
 * parse or number to get a normalized value, then a write to the parameter, then read. Parsing
 * leaves the parameter as it was, so the tests do the write themselves.
 */
#include "zl58_plugin/core/agent/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "zl58_plugin/core/agent/golden_testing.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace zl58_plugin::agent::values {
namespace {

using nlohmann::ordered_json;

// Supplies a parameter set at its defaults and the table over it, both new for each test, so that
// no value set in one test reaches another.
class ValuesTest : public ::testing::Test {
 protected:
  // Returns a reference into entries_, not a copy, so it holds only while that vector is neither
  // resized nor reassigned.
  const Entry& entry(std::string_view id) {
    const Entry* found = find(entries_, id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }

  // Must stay declared before entries_: members are initialized in declaration order and destroyed
  // in reverse, so the rows are built over a finished set and are gone before the set they borrow.
  params::Zl58Params params_;
  std::vector<Entry> entries_ = table(params_);
};

TEST_F(ValuesTest, TableRowsReachTheirParametersInPanelOrder) {
  ASSERT_EQ(entries_.size(), 50u);
  EXPECT_EQ(entries_.front().id, "vco1_frequency");
  EXPECT_EQ(entries_.back().id, "timbre_filter");
  EXPECT_EQ(entries_[15].id, "vcf_mode");
  EXPECT_EQ(entries_[15].label, "NOTCH");
  EXPECT_EQ(entries_[45].section, "NOT ON THE PANEL");

  // Holds views of the ids, not copies. A repeated id would leave the set with fewer than 50
  // members even where the two lists agree row by row.
  std::set<std::string_view> unique;
  const std::vector<std::string_view> listed = ids(params_);
  ASSERT_EQ(listed.size(), entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    EXPECT_EQ(listed[i], entries_[i].id);
    unique.insert(entries_[i].id);
    // Each row moves its own parameter.
    EXPECT_EQ(entries_[i].param->host_name(), params_.param(entries_[i].id)->name());
    // Only the row with id "double" may carry the cents flag; on another row it would change how
    // that row's values are read and shown.
    EXPECT_EQ(entries_[i].cents, entries_[i].id == "double");
  }
  EXPECT_EQ(unique.size(), 50u);
  EXPECT_EQ(params_.param("pitch_wheel"), nullptr);
}

TEST_F(ValuesTest, SetOnceIsOneGestureOnTheLiveParameter) {
  presets::testing::GestureRecorder context;
  const Entry& resonance = entry("vcf_resonance");
  resonance.param->set_once(context, 0.75f);
  using Call = presets::testing::GestureRecorder::Call;
  using G = presets::testing::GestureRecorder;
  // The calls are compared as a whole list, so an extra set, a missing end or a different order
  // fails. Begin and end carry 0 as their value, and the pointers show that the parameter reached
  // is the set's own member.
  const std::vector<Call> expected = {
      {G::BEGIN, &params_.vcf_resonance, 0.0f}, {G::SET, &params_.vcf_resonance, 0.75f}, {G::END, &params_.vcf_resonance, 0.0f}};
  EXPECT_EQ(context.calls, expected);
  EXPECT_EQ(params_.vcf_resonance.value(), 0.75f);
  EXPECT_EQ(resonance.read()["value"], 0.75);
}

// What an agent sends → the normalized value taken, or the refusal's message.
struct ParseCase {
  std::string_view id;
  std::string_view sent;  // JSON text
  // Lies outside 0 to 1, so it can't pass for a real result. The refusal text alone decides which
  // branch a row takes: left empty, the value must be accepted.
  float normalized = -1.0f;
  std::string_view refusal = {};
};

TEST_F(ValuesTest, ParseTakesThePanelsUnitsAndRefusesWithTheEntrysDescription) {
  // Accepted results are the value's place in its range. VOICES runs from 2 to 10, so 3 gives (3 -
  // 2) / 8 = 0.125 and 6 gives 0.5; VCF MODULATION runs from -1 to 1, so 0.25 gives 1.25 / 2 =
  // 0.625; 3 dB of 24 gives 0.125. The slack at a bound grows with the range: DRIVE allows
  // 0.000024 dB, so -0.0000001 lands on 0 while -0.0001 is refused. A selector spreads its
  // positions evenly, which puts EXT, the second of three, at 0.5.
  const ParseCase cases[] = {
      // A knob: a millionth of its range beyond a bound lands on the bound.
      {"vcf_resonance", "1.0000005", 1.0f},
      {"vcf_resonance", "1.000002", -1, "VCF RESONANCE (vcf_resonance): 1.000002 is outside 0 to 1"},
      {"vcf_resonance", "-0.0000001", 0.0f},
      {"vcf_resonance", "0.5", 0.5f},
      {"vcf_resonance", R"("0.5")", 0.5f},
      {"vcf_resonance", "true", -1, "VCF RESONANCE (vcf_resonance): true is not a value it takes"},
      {"vcf_resonance", "[1]", -1, "VCF RESONANCE (vcf_resonance): [1] is not a value it takes"},
      {"vcf_resonance", R"("inf")", -1, "VCF RESONANCE (vcf_resonance): `inf` is not a number"},
      {"vcf_resonance", R"("nan")", -1, "VCF RESONANCE (vcf_resonance): `nan` is not a number"},
      {"vcf_resonance", R"("")", -1, "VCF RESONANCE (vcf_resonance): `` is not a number"},
      {"vcf_resonance", R"("1e999")", -1, "VCF RESONANCE (vcf_resonance): `1e999` is not a number"},
      {"level", "null", -1,
       "LEVEL (level): null is not a value it takes (a JSON client sends a number too large for a double, such as "
       "1e400, as null)"},
      // Whole numbers.
      {"voices", "3.5", -1, "VOICES (voices): 3.5 is not a whole number"},
      {"voices", "3.0000000001", 0.125f},
      {"voices", "6", 0.5f},
      {"voices", "11", -1, "VOICES (voices): 11 is outside 2 to 10"},
      {"voices", R"(" 4 ")", 0.25f},
      // Centre-detented pots: typed minus signs and plus signs.
      {"vcf_modulation", R"("−0.5")", 0.25f},
      {"vcf_modulation", "-0.5", 0.25f},
      {"vcf_modulation", R"("+0.25")", 0.625f},
      {"vcf_modulation", R"("++0.25")", 0.625f},
      {"vcf_modulation", "-1.5", -1, "VCF MODULATION (vcf_modulation): -1.5 is outside -1 to 1"},
      // DETUNE in cents.
      {"double", R"("off")", 0.0f},
      {"double", R"("OFF")", 0.0f},
      {"double", R"("0 cents")", 0.0f},
      {"double", R"("5¢")", 0.05f},
      {"double", R"("25cent")", 0.25f},
      {"double", "50", 0.5f},
      {"double", R"("5 Cents")", -1, "DETUNE (DOUBLE) (double): `5 Cents` is not a number of cents"},
      {"double", "120", -1, "DETUNE (DOUBLE) (double): 120 is outside 0 to 100 cents"},
      // Units typed after the number, in any letter case.
      {"drive", R"("3 dB")", 0.125f},
      {"drive", R"("3 DB")", 0.125f},
      {"drive", R"("3")", 0.125f},
      {"drive", R"("inf dB")", -1, "DRIVE (drive): `inf dB` is not a number of dB"},
      {"drive", "-0.0000001", 0.0f},
      {"drive", "-0.0001", -1, "DRIVE (drive): -0.0001 is outside 0 to 24 dB"},
      // Switches.
      {"sync", R"("Yes ")", 1.0f},
      {"sync", R"("off")", 0.0f},
      {"sync", R"("TRUE")", 1.0f},
      {"sync", "0", 0.0f},
      {"sync", "1.0", 1.0f},
      {"sync", "true", 1.0f},
      {"sync", "false", 0.0f},
      {"sync", "2", -1, "SYNC (sync): 2 is not a value it takes"},
      {"sync", "null", -1,
       "SYNC (sync): null is not a value it takes (a JSON client sends a number too large for a double, such as "
       "1e400, as null)"},
      {"sync", R"("maybe")", -1, "SYNC (sync): `maybe` is neither on nor off"},
      // Selectors: named, never numbered; ids and folded spellings too.
      {"vco2_source", R"("lfo")", 1.0f},
      {"vco2_source", R"("L F O")", 1.0f},
      {"vco2_source", R"("l-f-o")", 1.0f},
      {"vco2_source", R"("EXT")", 0.5f},
      {"placement", R"("centre")", 1.0f},
      {"placement", R"("CENTER")", 1.0f},
      {"quality", R"(" Ultra ")", 1.0f},
      {"vco1_source", "1", -1,
       "VCO 1 MODULATION SOURCE (vco1_source): a selector takes its position's name, not a number (1): ENV, EXT, LFO"},
      {"vco1_source", R"("sine")", -1, "VCO 1 MODULATION SOURCE (vco1_source): `sine` is not one of ENV, EXT, LFO"},
      {"vco1_source", "false", -1, "VCO 1 MODULATION SOURCE (vco1_source): false is not a value it takes"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.sent);
    const Entry& e = entry(c.id);
    // The text is parsed as JSON first, which keeps a number apart from a string holding the same
    // digits: 0.5 and "0.5" reach parse as different types and must give the same result.
    const auto result = e.parse(ordered_json::parse(c.sent));
    if (c.refusal.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(*result, c.normalized);
    } else {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error().code(), INVALID_PARAMS);
      EXPECT_EQ(result.error().message(), c.refusal);
      ASSERT_NE(result.error().data(), nullptr);
      // Both descriptions are taken at the same parameter value, since a refused parse changes
      // nothing.
      EXPECT_EQ(*result.error().data(), e.describe());
    }
  }
}

// SYNC refuses 1.0 here although parse takes it as on, so parse has to deal with switches without
// relying on number. Non-finite values are refused with the range message, and 1e21 is written out
// in full digits instead of with an exponent.
TEST_F(ValuesTest, NumberNamesItsFiguresShortestAndRefusesNonNumbers) {
  EXPECT_EQ(entry("sync").number(1.0).error(), "not a number");
  EXPECT_EQ(entry("quality").number(1.0).error(), "not a number");
  EXPECT_EQ(entry("vcf_resonance").number(std::numeric_limits<double>::quiet_NaN()).error(), "nan is outside 0 to 1");
  EXPECT_EQ(entry("vcf_resonance").number(-std::numeric_limits<double>::infinity()).error(), "-inf is outside 0 to 1");
  EXPECT_EQ(entry("vcf_resonance").number(1e21).error(), "1000000000000000000000 is outside 0 to 1");
  EXPECT_EQ(entry("level").number(12.5).error(), "12.5 is outside -30 to 12 dB");
}

// The nearest float to 0.1 widens to about 0.10000000149 as a double. The dump must still say 0.1,
// so the entry has to shorten the figure before it goes into the JSON.
TEST_F(ValuesTest, AKnobSetToATenthReadsBackATenth) {
  const Entry& resonance = entry("vcf_resonance");
  const auto normalized = resonance.parse(0.1);
  ASSERT_TRUE(normalized.has_value());
  params_.vcf_resonance.set_normalized(*normalized);
  const ordered_json read = resonance.read();
  EXPECT_EQ(read.dump(), R"({"id":"vcf_resonance","label":"VCF RESONANCE","value":0.1,"printed":"0.100"})");
}

TEST_F(ValuesTest, ValuesSetThroughTheirNormalizedFormReadBackAsSent) {
  struct Case {
    std::string_view id;
    double sent;
    std::string_view read;
  };
  // Many of these have no exact normalized float: LEVEL at 0 dB is 30 / 42, about 0.714286, and
  // must still come back as 0.0 without a stray remainder. Comparing dumped text also fixes the
  // JSON type: midi_bend_range reads 7.0, a floating number, where VOICES would read 7.
  const Case cases[] = {
      {"level", 0.0, "0.0"},        {"level", -12.5, "-12.5"},  {"pressure_mod", 1.0, "1.0"},
      {"entropy", 33.0, "33.0"},    {"double", 12.3, "12.3"},   {"vcf_modulation", 0.3, "0.3"},
      {"midi_bend_range", 7.0, "7.0"}, {"timbre_filter", -0.25, "-0.25"}, {"env1_decay", 0.123456, "0.123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Entry& e = entry(c.id);
    const auto normalized = e.number(c.sent);
    ASSERT_TRUE(normalized.has_value());
    // Looks the parameter up by id and writes to it directly, without a gesture; the entry reads
    // the same object, so the next line sees the change.
    params_.param(c.id)->set_normalized(*normalized);
    EXPECT_EQ(e.read()["value"].dump(), c.read);
  }
}

TEST_F(ValuesTest, JsonOfGivesEachShapesValue) {
  params_.voices.set_value(7);
  params_.vco2_source.set_index(1);
  params_.double_.set_value(3.9f);
  EXPECT_EQ(entry("voices").read()["value"].dump(), "7");
  EXPECT_EQ(entry("vco2_source").read()["value"], "EXT");
  EXPECT_EQ(entry("double").read()["value"].dump(), "3.9");
  EXPECT_EQ(entry("double").read()["printed"], "3.9 cents");
  // The JSON value turns true at exactly 0.5, while plain_of gives 0 for the same switch at 0.5.
  // The two can't stand in for each other at that point.
  EXPECT_EQ(entry("sync").json_of(0.5f), true);
  EXPECT_EQ(entry("sync").json_of(0.4999f), false);
  EXPECT_EQ(entry("level").json_of(1.0f).dump(), "12.0");
}

TEST_F(ValuesTest, FindTakesIdsLabelsAndHostNames) {
  struct Case {
    std::string_view text;
    std::string_view id;  // empty: none
  };
  // Folding covers letter case only: "vco1 fine" matches neither the id, which has a low line, nor
  // the label, which has a blank after VCO. Trimming goes beyond ASCII and removes the no-break
  // space and the em space too.
  const Case cases[] = {
      {"vcf_mode", "vcf_mode"},
      {"  vcf_mode \t", "vcf_mode"},
      {"vco1 fine", ""},
      {"vco 1 fine", "vco1_fine"},
      {"VCA (ENV 1 OR ON)", "vca"},
      {"VCF Notch (LP to HP)", "vcf_mode"},
      {"vcf notch (lp to hp)", "vcf_mode"},
      {"VCF_MODE", "vcf_mode"},
      {"\u00a0double\u2003", "double"},
      {"", ""},
      {" \t ", ""},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Entry* found = find(entries_, c.text);
    if (c.id.empty()) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->id, c.id);
    }
  }
}

TEST_F(ValuesTest, FindPrefersAnExactIdToAnEarlierRowsFoldedLabel) {
  // Row 1's label folds to "sync", which is row 2's id exactly.
  std::vector<Entry> rows = {entries_[0], entries_[10]};
  rows[0].label = "SYNC";
  ASSERT_EQ(rows[1].id, "sync");
  // An exact id has to be sought through all rows before any folded comparison starts; one pass
  // testing both would stop at row 0. "Sync" is nobody's exact id, so there the earlier row wins.
  EXPECT_EQ(find(rows, "sync"), &rows[1]);
  EXPECT_EQ(find(rows, "Sync"), &rows[0]);
}

TEST(NormalChoice, DropsBlanksHyphensAndLowLinesAndLowersTheRest) {
  EXPECT_EQ(normal_choice("ULTRA"), "ultra");
  EXPECT_EQ(normal_choice("L F O"), "lfo");
  EXPECT_EQ(normal_choice("l-f-o"), "lfo");
  EXPECT_EQ(normal_choice("_L_f__O-"), "lfo");
  EXPECT_EQ(normal_choice("l\tf o"), "l\tfo");
  EXPECT_EQ(normal_choice("ÉCRAN"), "écran");
  // The result can be longer than the input: this one character becomes two, an i and a combining
  // dot, so a buffer sized to the input would not do.
  EXPECT_EQ(normal_choice("İ"), "i\u0307");
  // Each character on its own: a capital sigma ending a word stays σ.
  EXPECT_EQ(normal_choice("ΑΣ"), "ασ");
  EXPECT_EQ(normal_choice(""), "");
}

TEST_F(ValuesTest, EachKindMapsPlainValuesAsTheAgentLayerNeeds) {
  const Agentic& three = *entry("vco1_source").param;
  // Positions are cut down, not rounded: 1.7 becomes index 1 of 0 to 2, hence 0.5, where rounding
  // would give 1.0. Values beyond the ends take the nearest position, and NaN takes the first.
  EXPECT_EQ(three.normalized_of(1.7), 0.5f);
  EXPECT_EQ(three.normalized_of(-3.0), 0.0f);
  EXPECT_EQ(three.normalized_of(9.0), 1.0f);
  EXPECT_EQ(three.normalized_of(std::nan("")), 0.0f);
  EXPECT_EQ(three.plain_of(0.5f), 1.0);
  const Agentic& two = *entry("vca").param;
  EXPECT_EQ(two.normalized_of(0.5), 0.0f);
  EXPECT_EQ(two.normalized_of(2.0), 1.0f);

  const Agentic& onoff = *entry("sync").param;
  EXPECT_EQ(onoff.normalized_of(0.5), 1.0f);
  EXPECT_EQ(onoff.normalized_of(0.4999), 0.0f);
  EXPECT_EQ(onoff.normalized_of(std::nan("")), 0.0f);
  EXPECT_EQ(onoff.plain_of(0.5f), 0.0);
  EXPECT_EQ(onoff.plain_of(0.75f), 1.0);

  const Agentic& whole = *entry("voices").param;
  EXPECT_EQ(whole.normalized_of(2.5), 0.125f);  // half away from zero: 3
  EXPECT_EQ(whole.normalized_of(std::nan("")), 0.0f);
  // Far beyond what an integer type holds, so the value must be limited to the range before any
  // conversion to an integer, which would be undefined in C++.
  EXPECT_EQ(whole.normalized_of(1e300), 1.0f);
  EXPECT_EQ(whole.plain_of(0.5f), 6.0);

  const Agentic& knob = *entry("drive").param;
  // The adapter limits silently at both ends; refusing a value out of range is left to the entry's
  // number.
  EXPECT_EQ(knob.normalized_of(1e300), 1.0f);
  EXPECT_EQ(knob.normalized_of(-1e300), 0.0f);
  EXPECT_EQ(knob.unit_text(), " dB");

  // Defaults: a switch that starts on, a selector's default position.
  EXPECT_EQ(entry("auto_gain").param->default_normalized(), 1.0f);
  EXPECT_EQ(entry("vco2_source").param->default_normalized(), 1.0f);
  EXPECT_EQ(entry("vca").param->choices()->ids, (std::vector<std::string>{"env", "on"}));
  // Despite its id this parameter has no named positions, so agents don't set it by name.
  EXPECT_FALSE(entry("vcf_mode").param->choices().has_value());
}

TEST_F(ValuesTest, GoldenDescribeOfTheDefaults) {
  ordered_json all = ordered_json::array();
  // Rows go in table order and ordered_json keeps keys in insertion order, so moving a row or a
  // key changes the text just as a new label, bound or default does.
  for (const Entry& e : entries_) all.push_back(e.describe());
  testing::expect_golden("describe_defaults.json", all.dump(2) + "\n");
}

TEST_F(ValuesTest, DescribeDoesNotDependOnTheValueBeyondValueAndPrinted) {
  params_.vcf_resonance.set_value(0.9f);
  ordered_json moved = entry("vcf_resonance").describe();
  // The temporary parameter set lives until the end of this statement, long enough for describe to
  // return JSON that no longer refers to it. Keeping the table or an entry for a later line would
  // leave it pointing at a destroyed set. Row 12 is vcf_resonance.
  ordered_json fresh = table(params::Zl58Params())[12].describe();
  EXPECT_EQ(moved["value"].dump(), "0.9");
  EXPECT_EQ(moved["printed"], "0.900");
  moved.erase("value");
  moved.erase("printed");
  fresh.erase("value");
  fresh.erase("printed");
  // The default stays in the comparison, so it must come from the parameter's own default and not
  // from its current 0.9.
  EXPECT_EQ(moved, fresh);
}

}  // namespace
}  // namespace zl58_plugin::agent::values
