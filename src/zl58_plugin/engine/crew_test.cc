// The engine's voice workers: the same sound as without them, and pools that
// follow the budget without ever being built or joined on the audio thread.
#include "zl58_plugin/engine/crew.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "base/temp_dir.h"
#include "base/wait_testing.h"
#include "zl58/lanes.h"
#include "zl58/lanes_choice.h"
#include "zl58/lanes_testing.h"
#include "zl58_plugin/engine/engine_testing.h"

namespace zl58_plugin::engine {
namespace {

using namespace std::chrono_literals;
using testing::poly;
using testing::Prepared;

constexpr std::chrono::nanoseconds PERIOD = 2667us;  // 128 frames at 48 kHz

// The test budget's machine: its total and where its seats are.
std::atomic<unsigned> total{4};
std::optional<std::filesystem::path> seats_dir;

workers::budget::Policy policy() {
  return workers::budget::Policy{[](unsigned) { return total.load(); }, [] { return 6u; }, [] { return seats_dir; },
                      [] { return std::chrono::steady_clock::now(); }, nullptr};
}

// A prepared engine drawing on `budget`, playing notes 48, 51, ... on
// `voices` voices.
struct PlayingEngine : Prepared {
  PlayingEngine(workers::budget::Budget& budget, Controls controls, std::size_t voices) : Prepared(controls) {
    set_budget(budget);
    for (std::size_t k = 0; k < voices; ++k) on(static_cast<std::uint8_t>(48 + 3 * k));
  }
  ~PlayingEngine() { stop_workers(); }

  // One host block of 128 frames (or `frames`); gives the left channel.
  std::array<float, CHUNK> block(std::optional<Clock::time_point> deadline = std::nullopt,
                                 std::size_t frames = CHUNK) {
    std::array<float, CHUNK> left{}, right{};
    set_deadline(deadline);
    render({}, std::span(left.data(), frames), std::span(right.data(), frames));
    end_block(frames);
    return left;
  }
};

class CrewTest : public ::testing::Test {
 protected:
  CrewTest() {
    total = 4;
    seats_dir.reset();
  }
  ~CrewTest() override { seats_dir.reset(); }

  workers::budget::Budget budget{policy()};
};

TEST_F(CrewTest, WorkersRenderTheSameSoundAsTheCallingThread) {
  // Workers render the voices in groups side by side, or alone.
  struct Case {
    QualityMode quality;
    bool doubled;
    std::size_t voices;
    unsigned workers;
  };
  for (const Case& k : {Case{QualityMode::HI, false, 10, 4}, Case{QualityMode::HI, true, 10, 9},
                        Case{QualityMode::ULTRA, true, 4, 3}, Case{QualityMode::LO, false, 10, 2}}) {
    Controls c = poly(10);
    c.quality = k.quality;
    c.doubled = k.doubled;
    c.double_ = 0.2;
    c.entropy = 0.4;  // each voice drifts on its own
    PlayingEngine alone(budget, c, k.voices), helped(budget, c, k.voices);
    ASSERT_EQ(helped.start_workers(k.workers, std::nullopt), k.workers);  // offline: not budgeted
    for (int b = 0; b < 3; ++b) {
      ASSERT_EQ(alone.block(), helped.block()) << "quality " << static_cast<int>(k.quality) << " block " << b;
    }
  }
}

TEST_F(CrewTest, EveryLaneWidthWithAndWithoutWorkersSoundsAsThePlainForm) {
  // The voices side by side in lanes of each width this processor runs, on
  // the calling thread and in groups handed to workers: the output of the
  // plain one-voice form, bit for bit.
  struct Case {
    QualityMode quality;
    bool doubled;
    bool unison;
    std::size_t voices;
    std::size_t frames = CHUNK;  // per host block: the voices' inputs are drawn some frames at a time
  };
  for (const Case& k : {Case{QualityMode::HI, false, false, 10}, Case{QualityMode::HI, true, false, 7},
                        Case{QualityMode::ULTRA, true, false, 5}, Case{QualityMode::HI, false, true, 6},
                        Case{QualityMode::LO, false, false, 4}, Case{QualityMode::LO, true, false, 7},
                        Case{QualityMode::LO, false, true, 5}, Case{QualityMode::HI, true, false, 3, 37},
                        Case{QualityMode::LO, false, false, 3, 7}}) {
    Controls c = k.unison ? testing::unison(k.voices) : poly(10);
    c.quality = k.quality;
    c.doubled = k.doubled;
    c.double_ = 0.2;
    c.entropy = 0.4;
    // Four blocks; between them a key is let go and others come (slots
    // switch on and off beside the others).
    const auto blocks = [&](PlayingEngine& engine) {
      std::vector<std::array<float, CHUNK>> out;
      for (int b = 0; b < 4; ++b) {
        out.push_back(engine.block(std::nullopt, k.frames));
        if (b == 0) engine.off(48);
        if (b == 1) engine.on(80);
        if (b == 2) engine.on(83);
      }
      return out;
    };
    std::vector<std::array<float, CHUNK>> plain;
    {
      const zl58::lanes::testing::Forced one(1);
      PlayingEngine engine(budget, c, k.unison ? 1 : k.voices);
      plain = blocks(engine);
    }
    for (std::size_t width : zl58::lanes::widths()) {
      for (unsigned workers : {0u, 3u}) {
        if (workers > 0 && !c.poly) continue;  // unison takes its pool from the helper thread
        const zl58::lanes::testing::Forced forced(width);
        PlayingEngine engine(budget, c, k.unison ? 1 : k.voices);
        if (workers > 0) {
          ASSERT_EQ(engine.start_workers(workers, std::nullopt), workers);
        }
        const std::vector<std::array<float, CHUNK>> got = blocks(engine);
        for (std::size_t b = 0; b < got.size(); ++b) {
          ASSERT_EQ(got[b], plain[b]) << "quality " << static_cast<int>(k.quality) << " width " << width
                                      << " workers " << workers << " block " << b;
        }
      }
    }
  }
}

// The splits' table is about bits, not threads: a suite of its own, which
// the ThreadSanitizer tree does not rerun.
using LaneSplits = CrewTest;

TEST_F(LaneSplits, EveryCountOfVoicesFromOneToTwentySplitsIntoGroupsThatSoundAsThePlainForm) {
  // 1..10 slots, single (one voice each) or doubled (two): every way the
  // teams, their banks and the pool's claims split that many voices, at
  // every lane width, on the calling thread, on a pool without workers (a
  // one- or two-CPU host's) and on three workers; at 4 lanes or more with
  // groups of five to seven split into four and the rest, and not.
  for (const QualityMode quality : {QualityMode::HI, QualityMode::LO}) {
    for (const bool doubled : {false, true}) {
      for (std::size_t slots = 1; slots <= 10; ++slots) {
        Controls c = poly(10);
        c.quality = quality;
        c.doubled = doubled;
        c.double_ = 0.2;
        c.entropy = 0.4;
        const auto blocks = [&](PlayingEngine& engine) {
          std::vector<std::array<float, CHUNK>> out;
          for (int b = 0; b < 2; ++b) out.push_back(engine.block());
          return out;
        };
        std::vector<std::array<float, CHUNK>> plain;
        {
          const zl58::lanes::testing::Forced one(1);
          PlayingEngine engine(budget, c, slots);
          plain = blocks(engine);
        }
        for (std::size_t width : zl58::lanes::widths()) {
          // -1: no pool at all; and groups of five to seven split (at 8 lanes) or not.
          for (const auto& [workers, split] : {std::pair{-1, false}, std::pair{0, false}, std::pair{3, false},
                                               std::pair{-1, true}, std::pair{3, true}}) {
            if (split && width < 4) continue;
            // A split applies at its model's own width: that width chosen.
            const zl58::lanes::testing::Chosen chosen(split ? width : zl58::lanes::widths()[0], split);
            const zl58::lanes::testing::Forced forced(width);
            total = 0;
            PlayingEngine engine(budget, c, slots);
            if (workers == 0) {
              EXPECT_EQ(engine.start_workers(9, PERIOD), 0u);
            } else if (workers > 0) {
              ASSERT_EQ(engine.start_workers(static_cast<std::size_t>(workers), std::nullopt), 3u);
            }
            const std::vector<std::array<float, CHUNK>> got = blocks(engine);
            for (std::size_t b = 0; b < got.size(); ++b) {
              ASSERT_EQ(got[b], plain[b]) << "quality " << static_cast<int>(quality) << " voices "
                                          << slots * (doubled ? 2 : 1) << " width " << width << " workers "
                                          << workers << " split " << split << " block " << b;
            }
          }
        }
      }
    }
  }
}

TEST_F(LaneSplits, FiveToSevenVoicesPlayAsFourAndTheRestWhereTheirModelsChoiceSplits) {
  struct Case {
    std::size_t voices;
    bool split;
    std::size_t grouped;  // slots rendered in a group (a lone one plays alone)
  };
  // The process's own choice first: an engine's first preparation makes it,
  // over the choices made here.
  zl58::lanes::choose_widths();
  // At every width with a remainder bank for five, for the full voice and
  // the cheap model; the other model chosen the other way, which must not
  // matter.
  for (const std::size_t width : zl58::lanes::widths()) {
    if (width < 4) continue;
    for (const QualityMode quality : {QualityMode::HI, QualityMode::LO}) {
      const auto model = static_cast<zl58::lanes::Model>(quality);
      const auto other = quality == QualityMode::HI ? zl58::lanes::Model::LO : zl58::lanes::Model::HI;
      for (const Case& k : {Case{5, false, 5}, Case{5, true, 4}, Case{6, true, 6}, Case{7, true, 7},
                            Case{8, true, 8}, Case{9, true, 8}, Case{4, true, 4}}) {
        const zl58::lanes::testing::Chosen chosen(width, false);
        ASSERT_TRUE(zl58::lanes::choose(model, width, k.split));
        ASSERT_TRUE(zl58::lanes::choose(other, width, !k.split));
        Controls c = poly(10);
        c.quality = quality;
        PlayingEngine engine(budget, c, k.voices);
        engine.block();
        std::size_t grouped = 0;
        for (std::size_t i = 0; i < k.voices; ++i) {
          const auto guard = engine.slot(i).playing->mutex.lock();
          grouped += engine.slot(i).playing->value.grouped > 0 ? 1 : 0;
        }
        EXPECT_EQ(grouped, k.grouped) << k.voices << " voices, quality " << static_cast<int>(quality) << ", width "
                                      << width << ", split " << k.split;
      }
    }
  }
}

TEST_F(CrewTest, StartingTwiceKeepsThePoolAndPolyOffStartsNone) {
  PlayingEngine engine(budget, poly(10), 4);
  EXPECT_EQ(engine.start_workers(9, PERIOD), 4u);
  EXPECT_EQ(budget.left(), 0u);
  EXPECT_EQ(engine.start_workers(9, PERIOD), 4u);
  EXPECT_EQ(budget.left(), 0u);  // the same pool, nothing claimed again
  engine.stop_workers();
  EXPECT_EQ(engine.workers(), 0u);
  EXPECT_EQ(budget.left(), 4u);

  PlayingEngine mono(budget, Controls{}, 1);
  EXPECT_EQ(mono.start_workers(9, PERIOD), 0u);
  EXPECT_EQ(budget.seated(), 0u);  // no pool, no registration
}

TEST_F(CrewTest, UnisonTurnedOnLaterGetsAPoolFromTheHelper) {
  PlayingEngine engine(budget, Controls{}, 1);
  ASSERT_EQ(engine.start_workers(9, PERIOD), 0u);
  Controls c = testing::unison(6);
  engine.set(c);
  engine.block();  // the crew learns that workers are wanted
  EXPECT_EQ(engine.workers(), 0u);
  engine.crew()->tend();  // the helper builds the pool
  EXPECT_TRUE(engine.crew()->dirty());
  EXPECT_EQ(engine.workers(), 0u);
  engine.block();  // and the next block end installs it
  EXPECT_EQ(engine.workers(), 4u);
  EXPECT_FALSE(engine.crew()->dirty());

  // UNISON off again: the pool is given up at the block's end but dropped,
  // its workers joined, only by the helper.
  engine.set(Controls{});
  engine.block();
  EXPECT_EQ(engine.workers(), 0u);
  EXPECT_EQ(budget.left(), 0u);  // still held by the retired pool
  engine.crew()->tend();
  EXPECT_EQ(budget.left(), 4u);
  EXPECT_EQ(budget.seated(), 0u);  // nothing running: the seat went too
}

TEST_F(CrewTest, TheHelperThreadTendsTheCrew) {
  PlayingEngine engine(budget, Controls{}, 1);
  ASSERT_EQ(engine.start_workers(9, PERIOD), 0u);
  engine.start_helper();
  engine.set(testing::unison(6));
  engine.block();  // wants workers: wakes the helper, which builds the pool
  (void)base::testing::wait_until(10s, [&] { return engine.crew()->dirty(); });
  engine.block();
  EXPECT_EQ(engine.workers(), 4u);
}

TEST_F(CrewTest, PoolsFollowTheBudgetAsInstancesComeAndGo) {
  std::optional<PlayingEngine> first(std::in_place, budget, poly(10), 10);
  ASSERT_EQ(first->start_workers(9, PERIOD), 4u);

  // A second instance halves the first one's share: the first gives its
  // pool up at once and renders alone until the helper has a smaller one.
  std::optional<PlayingEngine> second(std::in_place, budget, poly(10), 10);
  EXPECT_EQ(second->start_workers(9, PERIOD), 0u);  // nothing left yet
  first->block();
  EXPECT_EQ(first->workers(), 0u);
  EXPECT_EQ(budget.left(), 0u);  // the retired pool is not dropped on the audio thread
  first->crew()->tend();
  first->block();
  EXPECT_EQ(first->workers(), 2u);

  // The second one's short pool is stale now that workers are left; it
  // keeps it until the helper's bigger pool replaces it.
  second->block();
  second->crew()->tend();
  second->block();
  EXPECT_EQ(second->workers(), 2u);
  second->crew()->tend();  // drops the replaced pool
  EXPECT_EQ(budget.left(), 0u);
  for (int b = 0; b < 3; ++b) {
    first->block(Engine::Clock::now() + 2ms);
    second->block(Engine::Clock::now() + 2ms);
  }

  // The second goes: the first grows back to the whole budget.
  second.reset();
  first->block();
  EXPECT_EQ(first->workers(), 0u);  // no bigger pool fits beside the old one: alone meanwhile
  first->crew()->tend();
  first->block();
  EXPECT_EQ(first->workers(), 4u);
  first->crew()->tend();
  EXPECT_EQ(budget.left(), 0u);
}

TEST_F(CrewTest, ANothingBudgetGivesAPoolWithoutWorkers) {
  total = 0;
  PlayingEngine engine(budget, poly(10), 10);
  EXPECT_EQ(engine.start_workers(9, PERIOD), 0u);
  engine.crew()->tend();
  EXPECT_FALSE(engine.crew()->dirty());  // no rebuilding of an empty pool
  PlayingEngine alone(budget, poly(10), 10);
  EXPECT_EQ(engine.block(), alone.block());
  // As a host allowed one or two CPUs gets it: every voice still steps in
  // a lane group, on the calling thread and when the block comes late.
  if (zl58::lanes::width() < 2) GTEST_SKIP() << "no lanes on this processor";
  for (const Controls& c : {poly(10), [] {
                              Controls lo = poly(10);
                              lo.quality = QualityMode::LO;
                              return lo;
                            }()}) {
    PlayingEngine bare(budget, c, 10), helped(budget, c, 10), calling(budget, c, 10);
    EXPECT_EQ(bare.start_workers(9, PERIOD), 0u);
    ASSERT_EQ(helped.start_workers(3, std::nullopt), 3u);  // offline: not budgeted
    const auto grouped = [](PlayingEngine& e, std::size_t i) {
      const auto guard = e.slot(i).playing->mutex.lock();
      return e.slot(i).playing->value.grouped;
    };
    std::array<std::uint64_t, 10> helped_before{};
    for (int b = 0; b < 2; ++b) {
      // The second block's deadline has passed before it starts: the pool
      // with workers renders it alone.
      const std::optional<Engine::Clock::time_point> late =
          b == 1 ? std::optional(Engine::Clock::now() - 1ms) : std::nullopt;
      for (std::size_t i = 0; i < 10; ++i) helped_before[i] = grouped(helped, i);
      const std::array<float, CHUNK> want = calling.block(late);
      ASSERT_EQ(bare.block(late), want) << "block " << b;
      ASSERT_EQ(helped.block(late), want) << "block " << b;
      for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(grouped(bare, i), static_cast<std::uint64_t>(b + 1)) << "slot " << i;
        if (b == 1) {
          EXPECT_EQ(grouped(helped, i), helped_before[i] + 1) << "slot " << i;
        }
      }
    }
  }
}

TEST_F(CrewTest, DroppingTheEngineGivesItsSeatBack) {
  base::TempDir temp;
  seats_dir = temp.path() / "seats";
  {
    PlayingEngine engine(budget, poly(10), 2);
    ASSERT_EQ(engine.start_workers(9, PERIOD), 4u);
    EXPECT_EQ(budget.seated(), 1u);
    ASSERT_NE(budget.files(), nullptr);
    EXPECT_EQ(budget.files()->take(), 1u);  // seat 0 is the engine's
    budget.files()->give_back(1);
  }
  EXPECT_EQ(budget.seated(), 0u);
  EXPECT_EQ(budget.files()->take(), 0u);
  budget.files()->give_back(0);
}

}  // namespace
}  // namespace zl58_plugin::engine
