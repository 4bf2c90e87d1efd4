/*
 * Exercises a session's parameter writes, its saved text and its restore, plus the bounded task
 * count that threads share. The session tests change values directly on the parameter set or
 * through the session, then read the outcome from the parameters, their flags or the saved text.
 * Comparing whole saved texts covers every saved value in one check. Bad input is either written
 * out by hand or made by editing the parsed record of a good save.
 */
#include "production/session/session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "plugin_framework/core/fake_params.h"
#include "zl58_plugin/core/params/params.h"
#include "zl58_plugin/core/state.h"

namespace production {
namespace {

using nlohmann::json;

// The set is declared before the session because members are initialised in that order and the
// session is made from the set. Both then refer to the same parameters, so a test may write
// through either one.
struct Zl58Session {
  std::shared_ptr<zl58_plugin::params::Zl58Params> params = std::make_shared<zl58_plugin::params::Zl58Params>();
  std::shared_ptr<Session> session = Session::make(params, {"0.1.2", &zl58_plugin::state::filter_state});

  std::string saved() const { return session->save().value(); }
  // The saved state with `edit` applied to its parsed record.
  template <class F>
  std::string edited(F edit) const {
    // Parsing yields a separate record, so the edit touches only the returned text and leaves the
    // session as it was.
    json record = json::parse(saved());
    edit(record);
    return write_record(record);
  }
};

TEST(SessionParameters, SetClampsIgnoresAndRaisesBothFlags) {
  Zl58Session s;
  const auto& level = s.params->vcf_frequency;
  const Parameter* entry = s.session->find(level);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->id, "vcf_frequency");

  struct Case {
    float given;
    std::optional<float> stored;  // none: nothing changes
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Finite values are clamped to 0..1, so 1.5 is stored as 1.0 and -0.2 as 0.0. NaN and both
  // infinities are ignored instead, infinity not being clamped to 1.0.
  for (const Case& c : {Case{1.5f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.25f, 0.25f}, Case{nan, {}}, Case{inf, {}},
                        Case{-inf, {}}}) {
    SCOPED_TRACE(c.given);
    // Each round restarts from 0.5 with the flags lowered, so a flag found raised afterwards comes
    // from this round's set_parameter.
    s.params->vcf_frequency.set_normalized(0.5f);
    s.session->parameters()[0]->changed.store(false);
    for (const auto& p : s.session->parameters()) {
      p->changed.store(false);
      p->smoother_pending.store(false);
    }
    s.session->set_parameter(level, c.given);
    // An ignored value must leave the 0.5 from the start of the round.
    EXPECT_FLOAT_EQ(level.normalized(), c.stored.value_or(0.5f));
    EXPECT_EQ(entry->changed.load(), c.stored.has_value());
    EXPECT_EQ(entry->smoother_pending.load(), c.stored.has_value());
  }

  // A parameter of another set changes nothing and raises nothing.
  plugin_framework::FloatParam foreign("Foreign", 0.5f, {0.0f, 1.0f});
  const std::string before = s.saved();
  for (const auto& p : s.session->parameters()) p->changed.store(false);
  s.session->set_parameter(foreign, 0.9f);
  EXPECT_FLOAT_EQ(foreign.normalized(), 0.5f);
  EXPECT_EQ(s.saved(), before);
  for (const auto& p : s.session->parameters()) EXPECT_FALSE(p->changed.load()) << p->id;
}

TEST(SessionParameters, TheListFollowsTheParameterMap) {
  Zl58Session s;
  const auto map = s.params->param_map();
  ASSERT_EQ(s.session->parameters().size(), map.size());
  for (std::size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(s.session->parameters()[i]->id, map[i].id);
    // Compares addresses: the list must point at the set's own parameters, since equal copies
    // would not follow later writes.
    EXPECT_EQ(s.session->parameters()[i]->param, map[i].param);
  }
}

TEST(SessionSave, WritesVersionParamsFieldsInThatOrder) {
  Zl58Session s;
  const std::string text = s.saved();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // leading 60 characters are enough to show a mismatch.
  EXPECT_EQ(text.rfind("{\"version\":\"0.1.2\",\"params\":{", 0), 0u) << text.substr(0, 60);
  EXPECT_NE(text.find("},\"fields\":{"), std::string::npos);
  EXPECT_EQ(text.find(' '), std::string::npos);
  const json record = json::parse(text);
  std::string last;
  for (const auto& [id, value] : record["params"].items()) {
    EXPECT_LT(last, id);
    last = id;
  }
}

TEST(SessionRestore, SaveThenRestoreKeepsEveryParameterAndField) {
  Zl58Session from;
  // One float, one indexed choice, one switch and two values stored through pointers, so that
  // different kinds of value pass through the text.
  from.params->vcf_frequency.set_value(0.125f);
  from.params->quality.set_index(2);
  from.params->poly.set_value(true);
  from.params->seed->store(77);
  from.params->editor_panel->store(true);
  const std::string text = from.saved();

  Zl58Session to;
  // Without a difference beforehand, the equality after the restore would prove nothing.
  ASSERT_NE(to.saved(), text);
  ASSERT_TRUE(to.session->restore(text).has_value());
  EXPECT_EQ(to.saved(), text);
  // The exchange reads the flag and lowers it in one step: the first call sees what the restore
  // raised, the second that it was consumed.
  EXPECT_TRUE(to.session->values_changed.exchange(false));
  EXPECT_FALSE(to.session->values_changed.exchange(false));
}

TEST(SessionRestore, ARefusedTextChangesNothing) {
  Zl58Session s;
  s.params->vcf_frequency.set_value(0.3f);
  const std::string before = s.saved();
  const std::string unsure = "The instrument session contains an invalid value for 'quality'.";
  struct Case {
    std::string text;
    std::string error;  // the start of the error
  };
  // The cases run from a wrong record shape, through bad fields, to bad values in an otherwise
  // good record, and end with text after the record. The number 1e300 fits a double but not a
  // float, and -1 and 3 lie just outside the indices 0 to 2 of 'quality'. All edited texts are
  // built before the first restore, so they derive from the state held in `before`.
  const Case cases[] = {
      {"{}", "The instrument session is invalid: missing field `params`"},
      {"{\"params\":{},\"params\":{},\"fields\":{}}", "The instrument session is invalid: "},
      {"[]", "The instrument session is invalid: "},
      {"{\"params\":[],\"fields\":{}}", "The instrument session is invalid: "},
      {"{\"params\":{},\"fields\":{\"seed\":7}}", "The instrument session is invalid: "},
      {"{\"params\":{\"level\":{\"f64\":1}},\"fields\":{}}", "The instrument session is invalid: "},
      {s.edited([](json& r) { r["fields"]["preset"] = "{"; }),
       "The instrument session contains an invalid saved field 'preset'."},
      {s.edited([](json& r) { r["fields"]["seed"] = "\"x\""; }),
       "The instrument session contains an invalid saved field: Invalid saved field 'seed'"},
      {s.edited([](json& r) { r["params"]["vcf_frequency"] = {{"i32", 3}}; }),
       "The instrument session contains an invalid value for 'vcf_frequency'."},
      {s.edited([](json& r) { r["params"]["poly"] = {{"f32", 1.0}}; }),
       "The instrument session contains an invalid value for 'poly'."},
      {s.edited([](json& r) { r["params"]["vcf_frequency"] = {{"f32", 1e300}}; }),
       "The instrument session contains an invalid value for 'vcf_frequency'."},
      {s.edited([](json& r) { r["params"]["quality"] = {{"i32", -1}}; }), unsure},
      {s.edited([](json& r) { r["params"]["quality"] = {{"i32", 3}}; }), unsure},
      {s.edited([](json& r) { r["params"]["quality"] = {{"string", "medium"}}; }), unsure},
      {s.saved() + "x", "The instrument session is invalid: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    const auto result = s.session->restore(c.text);
    ASSERT_FALSE(result.has_value());
    // Only the start is compared, so the parser's own wording after it may vary.
    EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    EXPECT_EQ(s.saved(), before);
    EXPECT_FALSE(s.session->values_changed.load());
  }
}

TEST(SessionRestore, AcceptsTrailingSpaceUnknownIdsAndStableEnumIds) {
  Zl58Session s;
  // Leaving out "version" and adding an unknown id must not make the restore fail. The choice is
  // given by its text id here and by its index further down, and both forms must be accepted.
  const std::string text = s.edited([](json& r) {
    r["params"]["no_such_knob"] = {{"f32", 0.5}};
    r["params"]["quality"] = {{"string", "ultra"}};
    r["params"]["vcf_frequency"] = {{"f32", 0.75}};
    r.erase("version");
  });
  ASSERT_TRUE(s.session->restore(text + "  \n\t\r\n").has_value());
  EXPECT_EQ(s.params->quality.index(), 2u);
  EXPECT_FLOAT_EQ(s.params->vcf_frequency.value(), 0.75f);
  // The unknown id is dropped on restore, not carried into the next save.
  EXPECT_EQ(json::parse(s.saved())["params"].count("no_such_knob"), 0u);
  ASSERT_TRUE(s.session->restore(s.edited([](json& r) { r["params"]["quality"] = {{"i32", 1}}; })).has_value());
  EXPECT_EQ(s.params->quality.index(), 1u);
}

// The record written with sorted keys, as the plug-in formats write it, reads
// the same.
TEST(SessionRestore, ReadsTheFormatsSortedKeyOrder) {
  Zl58Session from;
  from.params->vcf_frequency.set_value(0.625f);
  // This json type keeps object keys sorted, so dumping the parsed record puts "fields" before
  // "params". The assertion below confirms it, as otherwise the test would only repeat the usual
  // order.
  const std::string sorted = json::parse(from.saved()).dump();
  ASSERT_EQ(sorted.rfind("{\"fields\"", 0), 0u);
  Zl58Session to;
  ASSERT_TRUE(to.session->restore(sorted).has_value());
  EXPECT_EQ(to.saved(), from.saved());
}

TEST(SessionPinned, PinnedValuesAreSavedAndRestoredAsMade) {
  // A set with a "mod_wheel" parameter: its value at the session's making is
  // what every save and restore keeps.
  class Wheels final : public plugin_framework::Params {
   public:
    plugin_framework::FloatParam wheel{"Mod wheel", 0.25f, {0.0f, 1.0f}};
    plugin_framework::FloatParam other{"Other", 0.5f, {0.0f, 1.0f}};
    std::vector<plugin_framework::ParamEntry> param_map() override {
      return {{"mod_wheel", &wheel, ""}, {"other", &other, ""}};
    }
  };
  auto params = std::make_shared<Wheels>();
  // The wheel stands at 0.25 at this moment, which fixes the pinned value; the 0.75 written next
  // must not show in the save.
  const auto session = Session::make(params, {"1", nullptr});
  params->wheel.set_value(0.75f);
  EXPECT_EQ(json::parse(session->save().value())["params"]["mod_wheel"]["f32"], 0.25);
  ASSERT_TRUE(session->restore(R"({"params":{"mod_wheel":{"f32":1.0},"other":{"f32":0.125}},"fields":{}})"));
  // The wheel held 0.75 and the text asked for 1.0, yet it reads 0.25. So the restore writes the
  // pinned value back rather than merely skipping the entry, while "other" takes its 0.125 from
  // the text.
  EXPECT_FLOAT_EQ(params->wheel.value(), 0.25f);
  EXPECT_FLOAT_EQ(params->other.value(), 0.125f);
}

TEST(TaskQueueThreads, PushesFromSeveralThreadsStopAtTheCapacity) {
  TaskQueue queue(TASKS);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  // Four threads try 100 pushes each, 400 for 256 places, so exactly 144 must be refused however
  // the threads interleave.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) accepted += queue.push() ? 1 : 0;
    });
  }
  int taken = 0;
  // All pushes must end before the first pop, because a pop frees a place and would let more than
  // 256 be accepted.
  for (auto& thread : threads) thread.join();
  while (queue.pop()) ++taken;
  EXPECT_EQ(accepted.load(), 256);
  EXPECT_EQ(taken, 256);
  EXPECT_FALSE(queue.pop());
}

}  // namespace
}  // namespace production
