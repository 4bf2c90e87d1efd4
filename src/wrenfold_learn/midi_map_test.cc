/*
 * Checks the controller map from its pure helpers up to two threads sharing one map. A binding is
 * made directly by assign(), or by learning: arm() names a target, incoming() reports the first
 * learnable controller as Heard, and poll() then hands the binding over. Bindings leave through
 * saved() or Saved::to_text() and come back through restore(), load() or Saved::from_text(), which
 * drop what the table or the controller rules do not allow. The tests share one four-row table
 * whose row numbers serve as target indices.
 */
#include "wrenfold_learn/midi_map.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "base/death_message.h"

namespace wrenfold_learn {
namespace {

// A target index is a row position here, so reordering rows breaks the constants below and the
// expected order of saved text. The ids go into saved text, the labels do not.
constexpr std::array<Learnable, 4> TABLE = {{
    {"vcf_frequency", "VCF FREQUENCY", CONTINUOUS},
    {"vcf_resonance", "VCF RESONANCE", CONTINUOUS},
    {"vcf_source", "VCF MODULATION SOURCE", STEPPED},
    {"sync", "SYNC", SWITCH},
}};
// Row numbers of TABLE, to be kept in step with its order.
constexpr std::size_t FREQ = 0, RES = 1, SOURCE = 2, SYNC = 3;

// Controller numbers that can never be bound. The tests use the list both for Cc::learnable() and
// for the refusals of assign().
const unsigned RESERVED[] = {0, 1, 6, 32, 38, 96, 97, 98, 99, 100, 101, 120, 121, 122, 123, 124, 125, 126, 127};

// Channels count from 0 in code and from 1 in text. A slot is channel × 128 + number, so channel
// 2, controller 5 is slot 261.
TEST(Cc, SlotTextAndLearnable) {
  EXPECT_EQ((Cc{0, 74}).text(), "CH 1 \u00b7 CC 74");
  EXPECT_EQ((Cc{15, 7}).text(), "CH 16 \u00b7 CC 7");
  // The first slot, one inside channel 0, the first of channel 1 and the last of sixteen channels:
  // 15 × 128 + 127 = 2047.
  for (std::size_t slot : {0u, 74u, 128u, 2047u}) EXPECT_EQ(Cc::of_slot(slot).slot(), slot);
  EXPECT_EQ((Cc{2, 5}).slot(), 2u * 128 + 5);

  for (unsigned n : RESERVED) EXPECT_FALSE(Cc::learnable(0, n)) << n;
  // 2 and 119 sit right beside the reserved 1 and 120, so a range that is off by one shows up
  // here.
  EXPECT_TRUE(Cc::learnable(0, 2));
  EXPECT_TRUE(Cc::learnable(15, 119));
  // Channel 16 and number 128 are the first values past their ranges.
  EXPECT_FALSE(Cc::learnable(16, 74));
  EXPECT_FALSE(Cc::learnable(0, 128));
}

TEST(Reserved, Words) {
  struct Case {
    unsigned number;
    const char* words;
  } cases[] = {{0, "bank select"},          {32, "bank select"},       {1, "the modulation wheel"},
               {6, "data entry"},           {38, "data entry"},        {96, "data increment and decrement"},
               {97, "data increment and decrement"}, {98, "an RPN or NRPN number"}, {101, "an RPN or NRPN number"},
               {120, "all sound off"},      {121, "reset all controllers"}, {122, "local control"},
               {123, "all notes off"},      {124, "a channel mode message"}, {127, "a channel mode message"},
               {128, "not a control change"}, {4000, "not a control change"}};
  for (const auto& c : cases) EXPECT_EQ(reserved(c.number), c.words) << c.number;
  // Neighbours of the reserved numbers, such as 31 and 33 around 32, or 95 and 102 around 96 to
  // 101, must give no words.
  for (unsigned n : {2u, 5u, 31u, 33u, 74u, 95u, 102u, 119u}) EXPECT_EQ(reserved(n), std::nullopt) << n;
}

// Scales 0..1 to 0..127 with rounding: 0.5 × 127 = 63.5 gives 64, and 63/127 comes back as 63.
// Values out of range clamp, infinity included, and NaN becomes 0.
TEST(Seven, RoundsClampsAndIgnoresNan) {
  struct Case {
    double x;
    unsigned want;
  } cases[] = {{0.5, 64}, {0.0, 0}, {1.0, 127}, {-0.2, 0}, {7.0, 127}, {63.0 / 127.0, 63},
               {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 127}};
  for (const auto& c : cases) EXPECT_EQ(seven(c.x), c.want) << c.x;
}

TEST(Index, FirstRowWithTheId) {
  EXPECT_EQ(index(TABLE, "vcf_source"), SOURCE);
  // Ids match by exact case.
  EXPECT_EQ(index(TABLE, "VCF_SOURCE"), std::nullopt);
  EXPECT_EQ(index(TABLE, ""), std::nullopt);
}

// Keeps the map one to one in both directions: a controller drives at most one target and a target
// has at most one controller. The result names what was lost, as `displaced` for the other target
// and `previous` for this target's old controller.
TEST(MidiMap, AssignDisplacesAndMoves) {
  MidiMap map(TABLE);
  auto first = map.assign(FREQ, 0, 74);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Assigned{std::nullopt, FREQ, Cc{0, 74}, std::nullopt}));

  // The same controller for another target takes it away from the first.
  auto second = map.assign(RES, 0, 74);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->displaced, FREQ);
  EXPECT_EQ(second->previous, std::nullopt);
  EXPECT_EQ(map.assignment(FREQ), std::nullopt);
  EXPECT_EQ(map.target(Cc{0, 74}), RES);

  // A target moved to another controller frees its old one.
  auto moved = map.assign(RES, 3, 71);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->displaced, std::nullopt);
  EXPECT_EQ(moved->previous, (Cc{0, 74}));
  EXPECT_EQ(map.target(Cc{0, 74}), std::nullopt);
  EXPECT_EQ(map.assignment(RES), (Cc{3, 71}));

  // Binding the controller it already has changes nothing.
  EXPECT_EQ(map.assign(RES, 3, 71), (Assigned{std::nullopt, RES, Cc{3, 71}, std::nullopt}));

  // One entry per table row, indexed by target, with an empty entry for an unbound one.
  const auto all = map.assignments();
  ASSERT_EQ(all.size(), TABLE.size());
  EXPECT_EQ(all[RES], (Cc{3, 71}));
  EXPECT_EQ(all[FREQ], std::nullopt);
}

// A refused assign() returns nothing and leaves existing bindings as they were. SYNC is bound
// first so that damage to it would be seen.
TEST(MidiMap, AssignRefusesWithoutChange) {
  MidiMap map(TABLE);
  ASSERT_TRUE(map.assign(SYNC, 0, 20));
  for (unsigned n : RESERVED) EXPECT_EQ(map.assign(FREQ, 0, n), std::nullopt) << n;
  EXPECT_EQ(map.assign(FREQ, 16, 20), std::nullopt);
  // By the slot formula, number 128 on channel 0 would land on slot 128, which belongs to channel
  // 1, controller 0. The range check has to come before the slot is formed.
  EXPECT_EQ(map.assign(FREQ, 0, 128), std::nullopt);
  EXPECT_EQ(map.assign(TABLE.size(), 0, 21), std::nullopt);
  EXPECT_EQ(map.assign(9999, 0, 21), std::nullopt);
  const auto all = map.assignments();
  EXPECT_EQ(all[SYNC], (Cc{0, 20}));
  for (std::size_t t : {FREQ, RES, SOURCE}) EXPECT_EQ(all[t], std::nullopt);
}

// remove() returns the controller it freed and clears the lookup in both directions. Removing an
// unbound target, or an index beyond the table, gives nothing.
TEST(MidiMap, Remove) {
  MidiMap map(TABLE);
  ASSERT_TRUE(map.assign(SOURCE, 9, 30));
  EXPECT_EQ(map.remove(SOURCE), (Cc{9, 30}));
  EXPECT_EQ(map.remove(SOURCE), std::nullopt);
  EXPECT_EQ(map.target(Cc{9, 30}), std::nullopt);
  EXPECT_EQ(map.remove(300), std::nullopt);
}

// A binding belongs to one channel: controller 71 on channel 1 is mapped, the same number on
// channel 0 is not. Reserved and out-of-range input is ignored, not rejected with an error.
TEST(MidiMap, IncomingLooksUpLearnableControllers) {
  MidiMap map(TABLE);
  ASSERT_TRUE(map.assign(RES, 1, 71));
  EXPECT_EQ(map.incoming(1, 71), (Incoming{Incoming::Kind::Mapped, RES}));
  EXPECT_EQ(map.incoming(0, 71).kind, Incoming::Kind::Ignored);
  EXPECT_EQ(map.incoming(1, 1).kind, Incoming::Kind::Ignored);
  EXPECT_EQ(map.incoming(16, 71).kind, Incoming::Kind::Ignored);
  EXPECT_EQ(map.incoming(1, 199).kind, Incoming::Kind::Ignored);
}

// Learning takes two steps: incoming() notes the controller and disarms at once, and poll() later
// delivers it as an assignment. RES is bound beforehand to show that normal lookup resumes
// directly after the Heard event.
TEST(MidiMap, LearningTakesTheFirstControllerOnce) {
  MidiMap map(TABLE);
  ASSERT_TRUE(map.assign(RES, 0, 71));
  map.arm(FREQ);
  EXPECT_EQ(map.armed(), FREQ);
  // Reserved controllers are not taken; the first learnable one is.
  EXPECT_EQ(map.incoming(0, 1).kind, Incoming::Kind::Ignored);
  EXPECT_EQ(map.incoming(2, 74).kind, Incoming::Kind::Heard);
  EXPECT_EQ(map.armed(), std::nullopt);
  // The second in the same block is looked up as usual.
  EXPECT_EQ(map.incoming(0, 71), (Incoming{Incoming::Kind::Mapped, RES}));

  // The result is delivered once; a second poll() finds nothing until another controller is heard.
  EXPECT_EQ(map.poll(), (Assigned{std::nullopt, FREQ, Cc{2, 74}, std::nullopt}));
  EXPECT_EQ(map.poll(), std::nullopt);
  EXPECT_EQ(map.incoming(2, 74), (Incoming{Incoming::Kind::Mapped, FREQ}));
}

// Between Heard and poll() the arming may change, and the heard controller must not then bind.
// Arming the same target again also counts as a new arming, so comparing target indices alone
// would not be enough to tell a stale result.
TEST(MidiMap, HeardForAnOlderArmingIsDropped) {
  struct Case {
    const char* name;
    void (*after_heard)(MidiMap&);
  } cases[] = {
      {"cancel", [](MidiMap& m) { m.cancel(); }},
      {"arm another", [](MidiMap& m) { m.arm(SYNC); }},
      {"arm the same again", [](MidiMap& m) { m.arm(FREQ); }},
  };
  for (const auto& c : cases) {
    MidiMap map(TABLE);
    map.arm(FREQ);
    // Without a heard controller waiting, the empty poll() below would prove nothing.
    ASSERT_EQ(map.incoming(0, 74).kind, Incoming::Kind::Heard) << c.name;
    c.after_heard(map);
    EXPECT_EQ(map.poll(), std::nullopt) << c.name;
    EXPECT_EQ(map.target(Cc{0, 74}), std::nullopt) << c.name;
  }
}

// TABLE.size() is 4, the first index past the rows. With nothing armed, a learnable controller is
// ignored and not reported as Heard.
TEST(MidiMap, ArmingBeyondTheTableDoesNothing) {
  MidiMap map(TABLE);
  map.arm(TABLE.size());
  EXPECT_EQ(map.armed(), std::nullopt);
  EXPECT_EQ(map.incoming(0, 74).kind, Incoming::Kind::Ignored);
}

// A refused number is kept only while a target is armed, the latest replaces the one before, and
// the next arm() clears it.
TEST(MidiMap, RefusalShowsOnlyForItsArming) {
  MidiMap map(TABLE);
  map.refuse(1);  // not armed: nothing recorded
  EXPECT_EQ(map.refused(), std::nullopt);
  map.arm(FREQ);
  EXPECT_EQ(map.refused(), std::nullopt);
  map.refuse(121);
  EXPECT_EQ(map.refused(), 121);
  EXPECT_EQ(map.armed(), FREQ);  // a refusal does not disarm
  // Numbers above 127 are recorded as 127.
  map.refuse(500);
  EXPECT_EQ(map.refused(), 127);
  map.arm(RES);
  EXPECT_EQ(map.refused(), std::nullopt);
}

TEST(Saved, TextInItsFixedOrder) {
  // Target 7 has no row in TABLE and so no id to write; its entry is left out of the text.
  // Channels 0 and 15 are written as 1 and 16.
  const Saved saved{{{FREQ, Cc{0, 74}}, {SYNC, Cc{15, 127}}, {7, Cc{1, 2}}}};
  EXPECT_EQ(saved.to_text(TABLE),
            R"({"version":1,"assignments":[{"param":"vcf_frequency","channel":1,"cc":74},)"
            R"({"param":"sync","channel":16,"cc":127}]})");
  EXPECT_EQ(Saved{}.to_text(TABLE), R"({"version":1,"assignments":[]})");
}

// Wraps entries in the exact envelope that to_text() writes, so it serves both as input and as the
// expected output.
std::string with_items(const std::string& items) { return R"({"version":1,"assignments":[)" + items + "]}"; }

// A fault in the envelope, such as trailing text or a version that is not the integer 1, yields no
// entries at all. A fault inside one entry costs only that entry, which is why the bad ones are
// mostly placed before a good one.
TEST(Saved, ReadingKeepsOnlyUsableEntries) {
  const std::string freq74 = R"({"param":"vcf_frequency","channel":1,"cc":74})";
  // Channel 3 in the text is channel 2 in Cc.
  const std::string sync20 = R"({"param":"sync","channel":3,"cc":20})";
  struct Case {
    std::string text;
    std::vector<Entry> want;
  } cases[] = {
      {with_items(freq74), {{FREQ, Cc{0, 74}}}},
      {" \t\r\n" + with_items(freq74) + " \n", {{FREQ, Cc{0, 74}}}},
      {with_items(freq74) + "x", {}},
      {with_items(freq74) + "{}", {}},
      {R"({"version":2,"assignments":[)" + freq74 + "]}", {}},
      {R"({"version":1.0,"assignments":[)" + freq74 + "]}", {}},
      {R"({"version":"1","assignments":[)" + freq74 + "]}", {}},
      {R"({"assignments":[)" + freq74 + "]}", {}},
      {R"({"version":1,"assignments":{}})", {}},
      {R"({"version":1})", {}},
      {"[1,2]", {}},
      {"null", {}},
      {"not json", {}},
      {"", {}},
      // Entries: sorted by target, bad ones skipped, the first of a repeat wins.
      {with_items(sync20 + "," + freq74), {{FREQ, Cc{0, 74}}, {SYNC, Cc{2, 20}}}},
      {with_items(R"({"param":"sync","channel":0,"cc":20},)" + freq74), {{FREQ, Cc{0, 74}}}},
      {with_items(R"({"param":"sync","channel":17,"cc":20},)" + freq74), {{FREQ, Cc{0, 74}}}},
      {with_items(R"({"param":"sync","channel":1,"cc":128},)" + freq74), {{FREQ, Cc{0, 74}}}},
      {with_items(R"({"param":"sync","channel":1,"cc":-1},)" + freq74), {{FREQ, Cc{0, 74}}}},
      {with_items(R"({"param":"sync","channel":1.0,"cc":20},)" + freq74), {{FREQ, Cc{0, 74}}}},
      {with_items(R"({"param":"sync","channel":1,"cc":1},)" + freq74), {{FREQ, Cc{0, 74}}}},
      {with_items(R"({"param":"lfo3_rate","channel":1,"cc":20},)" + freq74), {{FREQ, Cc{0, 74}}}},
      {with_items(R"({"param":7,"channel":1,"cc":20},"x",[],)" + freq74), {{FREQ, Cc{0, 74}}}},
      {with_items(freq74 + R"(,{"param":"vcf_frequency","channel":2,"cc":75})"), {{FREQ, Cc{0, 74}}}},
      {with_items(freq74 + R"(,{"param":"sync","channel":1,"cc":74})"), {{FREQ, Cc{0, 74}}}},
  };
  // The last two cases repeat a target and then a controller; in both the earlier entry stays.
  // MidiMap::load() resolves a shared controller the other way round.
  for (const auto& c : cases) EXPECT_EQ(Saved::from_text(c.text, TABLE).assignments, c.want) << c.text;
}

TEST(Saved, DeepNestingIsRefused) {
  // The brackets balance, so this is well-formed JSON and only its depth can be the reason for
  // refusal.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(Saved::from_text(deep, TABLE), Saved{});
  EXPECT_FALSE(Persisted::parse(deep).has_value());
  // Shallow enough is still read.
  const std::string nested = R"({"version":1,"x":[[[[[]]]]],"assignments":[]})";
  EXPECT_TRUE(Persisted::parse(nested).has_value());
}

// Covers both ways back into a map: as text, matched by id, and as a live value, which requires an
// equal table.
TEST(Persisted, SavedBindingsComeBack) {
  MidiMap map(TABLE);
  ASSERT_TRUE(map.assign(SYNC, 4, 64));
  ASSERT_TRUE(map.assign(FREQ, 0, 74));
  const Persisted live = map.saved();
  // Entries come out in target order, not in the order they were assigned: SYNC was bound first
  // but is written last.
  EXPECT_EQ(live.text(), with_items(R"({"param":"vcf_frequency","channel":1,"cc":74},{"param":"sync","channel":5,"cc":64})"));

  // Through the text, as a host stores it.
  MidiMap restored(TABLE);
  ASSERT_TRUE(restored.assign(RES, 0, 20));  // replaced by the restore
  const auto parsed = Persisted::parse(live.text());
  ASSERT_TRUE(parsed);
  restored.restore(*parsed);
  EXPECT_EQ(restored.assignments(), map.assignments());

  // A live value goes straight across when the tables are the same...
  MidiMap copy(TABLE);
  copy.restore(live);
  EXPECT_EQ(copy.assignments(), map.assignments());

  // ...and gives nothing against another table.
  constexpr std::array<Learnable, 4> RELABELLED = {{
      {"vcf_frequency", "CUTOFF", CONTINUOUS}, TABLE[1], TABLE[2], TABLE[3]}};
  // Only one label differs from TABLE, while the ids are identical; that is already enough for a
  // live value to count as foreign.
  MidiMap other(RELABELLED);
  ASSERT_TRUE(other.assign(RES, 0, 20));
  other.restore(live);
  // A restore replaces the whole map even when it brings nothing, so the earlier RES binding is
  // gone too.
  for (const auto& a : other.assignments()) EXPECT_EQ(a, std::nullopt);
}

// Separates text that is not JSON, which gives no value, from JSON of the wrong shape, which gives
// a value that restores to an empty map.
TEST(Persisted, UnreadableTextIsNoValue) {
  EXPECT_FALSE(Persisted::parse("{").has_value());
  // A second value after a complete one makes the text unreadable.
  EXPECT_FALSE(Persisted::parse("1 2").has_value());
  // Valid JSON that is no map restores to no bindings.
  const auto other = Persisted::parse("[1]");
  ASSERT_TRUE(other);
  MidiMap map(TABLE);
  // Bound beforehand so that the clearing by restore() can be seen.
  ASSERT_TRUE(map.assign(RES, 0, 20));
  map.restore(*other);
  EXPECT_EQ(map.assignment(RES), std::nullopt);
}

TEST(MidiMap, LoadSkipsUnusableEntriesAndLaterPairsWin) {
  MidiMap map(TABLE);
  // In order: a usable pair, one that takes the same controller over from it, a reserved number, a
  // target with no row, and another usable pair. FREQ therefore ends unbound.
  const Entry entries[] = {{FREQ, Cc{0, 74}}, {RES, Cc{0, 74}}, {SOURCE, Cc{0, 6}}, {9, Cc{0, 30}}, {SYNC, Cc{1, 30}}};
  map.load(entries);
  EXPECT_EQ(map.target(Cc{0, 74}), RES);
  EXPECT_EQ(map.target(Cc{0, 6}), std::nullopt);
  EXPECT_EQ(map.target(Cc{0, 30}), std::nullopt);
  EXPECT_EQ(map.assignment(SYNC), (Cc{1, 30}));
}

// Whatever the field held, it ends as valid text in the written form: created when absent, emptied
// when unreadable, otherwise stripped of unknown ids and with its keys put in the standard order.
TEST(FilterState, RewritesTheFieldIntoTheCurrentForm) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {std::nullopt, with_items("")},
      {"garbage", with_items("")},
      {R"({"version":1,"assignments":[{"param":"lfo1_rate","channel":1,"cc":20},{"cc":74,"channel":1,"param":"vcf_frequency"}]})",
       with_items(R"({"param":"vcf_frequency","channel":1,"cc":74})")},
  };
  for (const auto& c : cases) {
    // The unrelated `seed` field must come through untouched.
    plugin_framework::Fields fields{{"seed", "12"}};
    if (c.before) fields["midi_map"] = *c.before;
    filter_state(fields, TABLE);
    EXPECT_EQ(fields.at("midi_map"), c.after);
    EXPECT_EQ(fields.at("seed"), "12");
  }
}

// 256 rows is one more than fits. The rows may all be alike because only their number matters.
// GoogleTest runs suites named *DeathTest before the others, ahead of tests that start threads.
TEST(MidiMapDeathTest, AtMost255Targets) {
  static const std::vector<Learnable> big(256, Learnable{"x", "X", CONTINUOUS});
  EXPECT_DEATH(MidiMap map(big), base::death_message("MidiMap holds at most 255 targets"));
}

// The audio thread looks controllers up and takes them for learning while the
// editor assigns, removes, arms and polls. Every answer names a real target,
// and afterwards no target holds two controllers.
TEST(MidiMap, AudioThreadReadsWhileTheEditorWrites) {
  MidiMap map(TABLE);
  std::atomic<bool> stop{false};
  // Counted on the audio thread and checked after the join.
  std::atomic<int> bad{0};
  std::thread audio([&] {
    unsigned i = 0;
    while (!stop.load()) {
      // Even numbers go with channel 0 and odd ones with channel 1, eight controllers in all. The
      // editor loop assigns the same eight, so both threads keep meeting on the same slots.
      const unsigned cc = 20 + i % 8;
      const Incoming in = map.incoming(i % 2, cc);
      if (in.kind == Incoming::Kind::Mapped && in.target >= TABLE.size()) bad.fetch_add(1);
      if (auto t = map.target(Cc{static_cast<std::uint8_t>(i % 2), static_cast<std::uint8_t>(cc)}); t && *t >= TABLE.size()) {
        bad.fetch_add(1);
      }
      // Lets refusals race with arm() and refused() on the other thread.
      if (i % 16 == 0) map.refuse(1);
      ++i;
    }
  });
  for (int round = 0; round < 20000; ++round) {
    // Targets cycle by 4 and operations by 5, so every operation meets every target within 20
    // rounds.
    const std::size_t t = round % TABLE.size();
    switch (round % 5) {
      case 0:
        map.assign(t, round % 2, 20 + round % 8);
        break;
      case 1:
        map.remove(t);
        break;
      case 2:
        map.arm(t);
        break;
      case 3:
        if (auto a = map.poll()) {
          EXPECT_LT(a->target, TABLE.size());
        }
        break;
      default:
        (void)map.saved();
        (void)map.refused();
        break;
    }
  }
  // The audio loop ends only on this flag; joining before it is set would wait forever.
  stop.store(true);
  audio.join();
  EXPECT_EQ(bad.load(), 0);
  // With the other thread gone the map is still, and a walk over every slot counts the controllers
  // of each target. Zero is fine, since a target may have been removed or displaced; two would
  // mean a move left its old slot behind.
  std::array<int, TABLE.size()> held{};
  for (std::size_t slot = 0; slot < MidiMap::SLOTS; ++slot) {
    if (auto t = map.target(Cc::of_slot(slot))) ++held[*t];
  }
  for (int h : held) EXPECT_LE(h, 1);
}

}  // namespace
}  // namespace wrenfold_learn
