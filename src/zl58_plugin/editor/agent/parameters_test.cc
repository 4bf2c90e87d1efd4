/*
 * Drives the parameter methods by name with JSON text and checks the result or error, the
 * parameter values and the gestures that reach the GUI side. The fixture opens an editor for each
 * test, and its recorder collects begin, set and end calls until `gestures()` reads and clears
 * them, so a test that checks several calls has to read it between them. Further tests ask
 * `Editing` directly which parameters can act, and the last one checks `wheel_source` without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zl58_plugin/core/agent/values.h"
#include "zl58_plugin/editor/editing_testing.h"

namespace zl58_plugin::editor::agent {
namespace {

using nlohmann::ordered_json;
using presets::testing::GestureRecorder;

// The reason given for the id `double`, compared word for word both as the error of a refused call
// and as the answer of `operable_now`.
const char DETUNE[] =
    "DETUNE does nothing while the voices play as SCATTER: set `doubled` true (VOICES PLAYED AS: DOUBLE) first, or "
    "in the same call";
// The same for the id `voices`. The tests below go through the cases it names: POLY, UNISON, and
// WIDTH with and without DOUBLE.
const char VOICES[] =
    "VOICES does nothing in MONO with DOUBLE or with WIDTH at 0: choose POLY or UNISON, or SCATTER with WIDTH above "
    "0, first";

class AgentParameters : public testing::AgentTest {
 protected:
  void SetUp() override { open(); }

  // The parameters the last calls changed, each checked to be one whole
  // gesture (begin, set, end of the same parameter); then forgets them.
  std::vector<std::string> gestures() {
    std::vector<std::string> ids;
    const auto& calls = gui_->calls;
    // A change makes three records, so a remainder means that a gesture was left open or a call
    // was doubled.
    EXPECT_EQ(calls.size() % 3, 0u);
    // The failed expectation above does not stop the test, so the bound on `i + 2` keeps an
    // incomplete last group from being read past the end.
    for (std::size_t i = 0; i + 2 < calls.size(); i += 3) {
      EXPECT_EQ(calls[i].op, GestureRecorder::BEGIN);
      EXPECT_EQ(calls[i + 1].op, GestureRecorder::SET);
      EXPECT_EQ(calls[i + 2].op, GestureRecorder::END);
      EXPECT_EQ(calls[i].param, calls[i + 1].param);
      EXPECT_EQ(calls[i].param, calls[i + 2].param);
      // A record holds the parameter and not its id, so the id is found by comparing against each
      // parameter in turn.
      for (const std::string_view id : zl58_plugin::agent::values::ids(*params_)) {
        if (params_->param(id) == calls[i].param) ids.emplace_back(id);
      }
    }
    // Without this the next check would count these changes again.
    gui_->calls.clear();
    return ids;
  }
  // Sets the value directly and leaves no gesture in the recorder, so a test can prepare a state
  // without disturbing what `gestures()` returns.
  void put(std::string_view id, float normalized) { params_->param(id)->set_normalized(normalized); }
  float now(std::string_view id) { return params_->param(id)->normalized(); }
  static std::vector<std::string> ids_of(const ordered_json& readings) {
    std::vector<std::string> ids;
    for (const auto& reading : readings) ids.push_back(reading["id"]);
    return ids;
  }
  // Taken from a fresh parameter set, as the list does not depend on the values of the editor
  // under test.
  static ordered_json all_ids() {
    ordered_json ids = ordered_json::array();
    params::Zl58Params params;
    for (const std::string_view id : zl58_plugin::agent::values::ids(params)) ids.push_back(id);
    return ids;
  }
};

// Covers which parameters `ids` selects, how loosely a name may be spelled, and which error comes
// first.
TEST_F(AgentParameters, GetDescribesWhatTheIdsName) {
  const ordered_json all = ok("parameters.get");
  ASSERT_EQ(all["parameters"].size(), 50u);
  EXPECT_EQ(all["parameters"][0]["id"], "vco1_frequency");
  EXPECT_FALSE(all["parameters"][0].contains("inert"));
  // Null counts as not given and selects all, while an empty list selects none.
  EXPECT_EQ(ok("parameters.get", R"({"ids": null})"), all);
  EXPECT_EQ(ok("parameters.get", R"({"ids": []})"), ordered_json::parse(R"({"parameters": []})"));

  // Letter case, a space for the underscore and white space around the name are all accepted. The
  // two spellings give two equal descriptions, because `get` does not merge them.
  const ordered_json two = ok("parameters.get", R"({"ids": ["VCF RESONANCE", " vcf_resonance "]})");
  ASSERT_EQ(two["parameters"].size(), 2u);
  EXPECT_EQ(two["parameters"][0], two["parameters"][1]);
  EXPECT_EQ(two["parameters"][0]["id"], "vcf_resonance");

  struct Case {
    const char* params;
    const char* message;
  };
  // In the last case the list is read in order, so `nope` is reported before the number after it
  // is reached.
  for (const Case& c : {Case{R"({"ids": "sync"})", "`ids` must be a list"}, Case{R"({"ids": {}})", "`ids` must be a list"},
                        Case{R"({"ids": [1]})", "`ids` are strings"},
                        Case{R"({"ids": ["sync", "nope", 2]})", "no parameter `nope`"}}) {
    const auto error = fails("parameters.get", c.params);
    EXPECT_EQ(error.code(), zl58_plugin::agent::INVALID_PARAMS) << c.params;
    EXPECT_EQ(error.message(), c.message) << c.params;
  }
  // The error for an unknown name carries the full list of ids, from which a caller can choose a
  // right one.
  const auto unknown = fails("parameters.get", R"({"ids": ["nope"]})");
  ASSERT_NE(unknown.data(), nullptr);
  EXPECT_EQ(*unknown.data(), (ordered_json{{"ids", all_ids()}}));
}

// Follows one editor from MONO to POLY, UNISON and back to MONO, so each step relies on the state
// left by the one before.
TEST_F(AgentParameters, ModeWordsSetUnisonAndPoly) {
  ordered_json out = ok("parameters.set", R"({"values": {"Mode": "poly"}})");
  // Both parameters are read back, though UNISON was off already and just POLY changed.
  EXPECT_EQ(ids_of(out["values"]), (std::vector<std::string>{"unison", "poly"}));
  EXPECT_EQ(out["values"][1]["value"], true);
  EXPECT_EQ(out["changed"], ordered_json::parse(R"(["poly"])"));
  EXPECT_EQ(out["mode"], "POLY");
  EXPECT_EQ(gestures(), (std::vector<std::string>{"poly"}));

  // UNISON keeps POLY as it is now.
  out = ok("parameters.set", R"({"values": {"mode": "UNISON"}})");
  EXPECT_EQ(out["changed"], ordered_json::parse(R"(["unison"])"));
  EXPECT_EQ(out["mode"], "UNISON");
  EXPECT_EQ(now("poly"), 1.0f);

  out = ok("parameters.set", R"({"values": {"MODE": "Mono"}})");
  // POLY was still on under UNISON, so MONO has two parameters to switch off.
  EXPECT_EQ(out["changed"], ordered_json::parse(R"(["unison", "poly"])"));
  EXPECT_EQ(out["mode"], "MONO");
  // Drops the two gestures of the last call, so that the check at the end sees only what the
  // failing calls did.
  gestures();

  // The word must match whole apart from letter case. White space around it is not trimmed, unlike
  // that around parameter names.
  for (const char* value : {R"(" MONO")", "1", R"("mono ")", R"("STEREO")", "null"}) {
    const auto error = fails("parameters.set", std::string(R"({"values": {"mode": )") + value + "}}");
    EXPECT_EQ(error, ApiError::params("`mode` is MONO, POLY or UNISON")) << value;
  }
  // Only the four letters make the key: " mode" names no parameter.
  EXPECT_EQ(fails("parameters.set", R"({"values": {" mode": "POLY"}})").message(), "no parameter ` mode`");
  EXPECT_TRUE(gestures().empty());
}

// The cases that name parameters begin with a good `level`, so a value set before the rest of the
// call was checked would show up at the end.
TEST_F(AgentParameters, ARefusedCallChangesNothing) {
  const float level = now("level");
  struct Case {
    const char* params;
    std::int64_t code;
    const char* message;
  };
  const Case cases[] = {
      {R"({"values": {"level": -6, "nope": 1}})", zl58_plugin::agent::INVALID_PARAMS, "no parameter `nope`"},
      {R"({"values": {"level": -6, "vcf_resonance": 7}})", zl58_plugin::agent::INVALID_PARAMS, ""},
      {R"({"values": {"level": -6, "double": 10}})", zl58_plugin::agent::REFUSED, DETUNE},
      {R"({"values": {"level": -6, "voices": 4}})", zl58_plugin::agent::REFUSED, VOICES},
      {R"({"values": {}})", zl58_plugin::agent::INVALID_PARAMS, "`values` names no parameter"},
      {R"({"values": [1]})", zl58_plugin::agent::INVALID_PARAMS, "`values` must be an object of parameter ids and values"},
      {R"({})", zl58_plugin::agent::INVALID_PARAMS, "`values` must be an object of parameter ids and values"},
  };
  for (const Case& c : cases) {
    const auto error = fails("parameters.set", c.params);
    EXPECT_EQ(error.code(), c.code) << c.params;
    // A case without a message is compared by its code alone.
    if (*c.message != '\0') {
      EXPECT_EQ(error.message(), c.message) << c.params;
    }
  }
  // Checked once after all the cases: neither the value nor the recorder may show a trace of any
  // of them.
  EXPECT_EQ(now("level"), level);
  EXPECT_TRUE(gestures().empty());

  // The error data names the parameter at fault, both for one that cannot act now and for a value
  // that cannot be read.
  const auto detune = fails("parameters.set", R"({"values": {"double": 10}})");
  ASSERT_NE(detune.data(), nullptr);
  EXPECT_EQ(*detune.data(), (ordered_json{{"id", "double"}}));
  const auto resonance = fails("parameters.set", R"({"values": {"vcf_resonance": 7}})");
  ASSERT_NE(resonance.data(), nullptr);
  EXPECT_EQ((*resonance.data())["id"], "vcf_resonance");
}

// Each call names a dependent parameter before the structural one it needs, which works because
// the checks see the whole call and the structural values are set first.
TEST_F(AgentParameters, StructuralValuesGoFirstAndCountForTheChecks) {
  // MONO with WIDTH at 0: VOICES only with POLY in the same call.
  ordered_json out = ok("parameters.set", R"({"values": {"voices": 4, "poly": true}})");
  EXPECT_EQ(ids_of(out["values"]), (std::vector<std::string>{"poly", "voices"}));
  EXPECT_EQ(out["values"][1]["value"], 4);
  EXPECT_EQ(gestures(), (std::vector<std::string>{"poly", "voices"}));

  // DETUNE only with DOUBLE, now or in the same call; WIDTH before DETUNE.
  out = ok("parameters.set", R"({"values": {"level": -6, "double": 10, "spread": 50, "doubled": true}})");
  // `spread` stays ahead of `doubled` because the call has it first; the order inside the list of
  // structural ids plays no part.
  EXPECT_EQ(ids_of(out["values"]), (std::vector<std::string>{"spread", "doubled", "level", "double"}));
  EXPECT_EQ(gestures(), (std::vector<std::string>{"spread", "doubled", "level", "double"}));
  // DOUBLE is still on from the call before, so DETUNE now passes without it.
  out = ok("parameters.set", R"({"values": {"double": 20}})");
  EXPECT_EQ(out["changed"], ordered_json::parse(R"(["double"])"));
  // A later value for the same id decides.
  EXPECT_EQ(fails("parameters.set", R"({"values": {"doubled": false, "double": 5}})").message(), DETUNE);
  // The refused call left no gesture, so the one here belongs to the value 20.
  EXPECT_EQ(gestures(), (std::vector<std::string>{"double"}));
}

// Pins down what happens to repeated ids and to values that are nearly or fully in place.
TEST_F(AgentParameters, EveryValueGivenIsSetInTurnUnlessItIsThereAlready) {
  // Two keys to JSON but one id to the editor. POLY goes from 0 to 1 and back to 0, each a real
  // change, and both readings show the final false.
  ordered_json out = ok("parameters.set", R"({"values": {"poly": true, "POLY": false}})");
  EXPECT_EQ(out["changed"], ordered_json::parse(R"(["poly", "poly"])"));
  ASSERT_EQ(out["values"].size(), 2u);
  EXPECT_EQ(out["values"][0]["value"], false);
  EXPECT_EQ(out["values"][1]["value"], false);
  EXPECT_EQ(gestures(), (std::vector<std::string>{"poly", "poly"}));

  // Within a millionth the value is left alone; beyond it, it is set.
  put("vcf_resonance", 0.5f);
  // Off by 0.0000005, under the limit of 0.000001, so there is no gesture, though the value is
  // still read back. The next call is off by 0.000002 and is set.
  out = ok("parameters.set", R"({"values": {"vcf_resonance": 0.5000005}})");
  EXPECT_EQ(out["changed"], ordered_json::array());
  EXPECT_EQ(ids_of(out["values"]), (std::vector<std::string>{"vcf_resonance"}));
  EXPECT_TRUE(gestures().empty());
  out = ok("parameters.set", R"({"values": {"vcf_resonance": 0.500002}})");
  EXPECT_EQ(out["changed"], ordered_json::parse(R"(["vcf_resonance"])"));
  EXPECT_EQ(gestures(), (std::vector<std::string>{"vcf_resonance"}));

  // The first call ended with POLY off again, so the mode is still MONO.
  EXPECT_EQ(out["mode"], "MONO");
  EXPECT_EQ(out["preset"].size(), 4u);
  EXPECT_TRUE(out["preset"].contains("changed"));
}

// One parameter spelled in thousands of ways (letter case, white space
// around it) is read, checked and set in turn like any other call.
TEST_F(AgentParameters, ACallOfManySpellingsOfOneIdIsCheckedAsAWhole) {
  // Builds a call with `count` different spellings of `voices`, which must differ because a JSON
  // object holds a key once. The low six bits of `i` choose the capital letters, giving 64 forms,
  // and the rest is the number of spaces in front: 65 gives one space and `Voices`.
  const auto spelled = [](std::string_view first, std::size_t count) {
    std::string values(first);
    for (std::size_t i = 0; i < count; ++i) {
      std::string key = "voices";
      for (std::size_t bit = 0; bit < 6; ++bit) {
        if ((i >> bit) & 1) key[bit] = static_cast<char>(key[bit] - 'a' + 'A');
      }
      key.insert(0, i >> 6, ' ');
      values += fmt::format(R"({}"{}": 4)", values.empty() ? "" : ",", key);
    }
    return fmt::format(R"({{"values": {{{}}}}})", values);
  };
  // In MONO with WIDTH at 0 every spelling is refused, as one.
  EXPECT_EQ(fails("parameters.set", spelled("", 2000)), ApiError::refused(VOICES).with_data(ordered_json{{"id", "voices"}}));
  EXPECT_TRUE(gestures().empty());
  // With POLY in the call all the spellings pass. There are 2001 readings, but the first spelling
  // sets the value 4 and the others find it there, so `voices` changes once.
  const ordered_json out = ok("parameters.set", spelled(R"("poly": true)", 2000));
  ASSERT_EQ(out["values"].size(), 2001u);
  EXPECT_EQ(out["values"][2000]["value"], 4);
  EXPECT_EQ(out["changed"], ordered_json::parse(R"(["poly", "voices"])"));
  EXPECT_EQ(gestures(), (std::vector<std::string>{"poly", "voices"}));
}

// A reset is a `set` of defaults, so the refusals, the order and the skipping of values already
// there have to show here too.
TEST_F(AgentParameters, ResetGoesThroughTheRulesOfSet) {
  for (const char* params : {"{}", R"({"ids": []})", R"({"ids": null})", R"({"ids": "level"})"}) {
    EXPECT_EQ(fails("parameters.reset", params), ApiError::params("`ids` must name at least one parameter")) << params;
  }
  EXPECT_EQ(fails("parameters.reset", R"({"ids": ["level", "nope"]})").message(), "no parameter `nope`");
  // DOUBLE is off in a fresh editor, so even the default of DETUNE is refused.
  const auto detune = fails("parameters.reset", R"({"ids": ["double"]})");
  EXPECT_EQ(detune, ApiError::refused(DETUNE).with_data(ordered_json{{"id", "double"}}));

  // The parameter is at its default already: it is read back but not changed.
  ordered_json out = ok("parameters.reset", R"({"ids": ["vcf_resonance"]})");
  EXPECT_EQ(out["changed"], ordered_json::array());
  EXPECT_EQ(ids_of(out["values"]), (std::vector<std::string>{"vcf_resonance"}));

  // Nothing has moved the parameter yet, so this is its default in normalized form.
  const float resonance = now("vcf_resonance");
  put("vcf_resonance", 0.9f);
  put("poly", 1.0f);
  out = ok("parameters.reset", R"({"ids": ["VCF RESONANCE", "poly", "vcf_resonance"]})");
  // The two spellings of the resonance give one value, and `poly` moves ahead of it as a
  // structural parameter.
  EXPECT_EQ(ids_of(out["values"]), (std::vector<std::string>{"poly", "vcf_resonance"}));
  EXPECT_EQ(out["changed"], ordered_json::parse(R"(["poly", "vcf_resonance"])"));
  // The default comes back by way of its described form and the parser, so it is compared with a
  // tolerance.
  EXPECT_NEAR(now("vcf_resonance"), resonance, 1e-6);
  EXPECT_EQ(gestures(), (std::vector<std::string>{"poly", "vcf_resonance"}));
}

// Asks `operable_now` directly. Without pending values it judges by the present ones; with them, a
// pending value takes the place of the present one and the rest still count.
TEST_F(AgentParameters, OperabilityFollowsTheComingValues) {
  Editing& e = editing();
  EXPECT_EQ(e.operable_now("double"), DETUNE);
  EXPECT_EQ(e.operable_now("voices"), VOICES);
  EXPECT_EQ(e.operable_now("level"), std::nullopt);
  const Pending doubled{{"doubled", 1.0f}};
  EXPECT_EQ(e.operable_now("double", &doubled), std::nullopt);
  // DOUBLE frees DETUNE but does nothing for VOICES, as the mode is MONO.
  EXPECT_EQ(e.operable_now("voices", &doubled), VOICES);
  const Pending wide{{"spread", 0.5f}};
  EXPECT_EQ(e.operable_now("voices", &wide), std::nullopt);
  const Pending wide_doubled{{"spread", 0.5f}, {"doubled", 1.0f}};
  // WIDTH alone was enough for VOICES just above; DOUBLE in the same call takes that away again.
  EXPECT_EQ(e.operable_now("voices", &wide_doubled), VOICES);
  put("unison", 1.0f);
  // The pending values are the same as before, but UNISON is now on in the editor and they do not
  // mention it.
  EXPECT_EQ(e.operable_now("voices", &wide_doubled), std::nullopt);
  const Pending mono{{"unison", 0.0f}, {"poly", 0.0f}};
  EXPECT_EQ(e.operable_now("voices", &mono), VOICES);
  // The pending MONO was just weighed and not applied, so the editor is still in UNISON.
  EXPECT_EQ(e.mode(), "UNISON");
  put("poly", 1.0f);
  EXPECT_EQ(e.mode(), "UNISON");
  put("unison", 0.0f);
  EXPECT_EQ(e.mode(), "POLY");
}

// Separates three outcomes: text that names a source, text that cannot be read, and a controller
// that is read but may not move the wheel.
TEST(WheelSource, ReadsControllerNumbersAndAftertouchWords) {
  using Source = midi::mod_wheel::Source;
  struct Case {
    const char* text;
    Source source;
  };
  const Case cases[] = {
      {"CC 64", Source::controller(64)},
      {"CC_64", Source::controller(64)},
      {"CC64", Source::controller(64)},
      {"+74", Source::controller(74)},
      {"074", Source::controller(74)},
      {"1", Source::controller(1)},
      {"CC 7", Source::controller(7)},
      {"CHANNEL_AFTERTOUCH", Source::channel_aftertouch()},
      {"CHANNEL PRESSURE", Source::channel_aftertouch()},
      {"POLY_AFTERTOUCH", Source::poly_aftertouch()},
      {"POLYPHONIC PRESSURE", Source::poly_aftertouch()},
      {"POLYPHONIC AFTERTOUCH", Source::poly_aftertouch()},
  };
  for (const Case& c : cases) {
    // The `ASSERT` stops the test before an empty result would be dereferenced below.
    const auto read = wheel_source(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message();
    EXPECT_EQ(*read, c.source) << c.text;
  }
  // Leading zeros of any length: the number is still read.
  const auto long_zeros = wheel_source("0000000000000000000000000000000000000119");
  ASSERT_TRUE(long_zeros.has_value());
  EXPECT_EQ(*long_zeros, Source::controller(119));

  // Numbers far too long for an integer must give the ordinary error and not wrap round into the
  // range. The double space shows that words are matched exactly, and the message quotes the text
  // as it was given.
  for (const char* text : {"CC 128", "-1", "CC", "CC 1.5", "", "+", "++4", "CC -4", "4 5", "CC 1 2",
                           "123456789012345678901234567890", "99999999999999999999999999999999999999999999",
                           "MODULATION WHEEL", "CHANNEL  AFTERTOUCH"}) {
    EXPECT_EQ(wheel_source(text),
              tl::unexpected(ApiError::params(fmt::format(
                  "`mod_wheel_source` is CC 0 to 127, CHANNEL AFTERTOUCH or POLYPHONIC AFTERTOUCH, not {}", text))))
        << text;
  }
  // These numbers lie within 0 to 127, so the call is refused and not called malformed. The
  // message writes the number in one form: `CC_123` comes back as CC 123.
  EXPECT_EQ(wheel_source("CC 6"),
            tl::unexpected(ApiError::refused("CC 6 is data entry, which cannot move the MOD wheel")));
  EXPECT_EQ(wheel_source("CC 0"),
            tl::unexpected(ApiError::refused("CC 0 is bank select, which cannot move the MOD wheel")));
  EXPECT_EQ(wheel_source("CC_123"),
            tl::unexpected(ApiError::refused("CC 123 is all notes off, which cannot move the MOD wheel")));
}

}  // namespace
}  // namespace zl58_plugin::editor::agent
