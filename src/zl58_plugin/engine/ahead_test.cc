// Offline voices rendered ahead of the mix: the same samples as the engine's
// own thread gives, held notes rendered ahead where a promise allows it, and
// a promise the render breaks is seen.
#include "zl58_plugin/engine/ahead.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "zl58/lanes.h"
#include "zl58/lanes_testing.h"
#include "zl58_plugin/engine/engine_testing.h"

namespace zl58_plugin::engine {
namespace {

using testing::poly;
using testing::Prepared;

constexpr std::size_t BLOCK = 2 * CHUNK;  // an offline render's block

// A key going down or up at the start of a block.
struct Edge {
  std::size_t block;
  std::uint8_t note;
  bool on;
};

// A render's notes: the keys going down or up, and its length in blocks.
struct Script {
  std::size_t voices;
  std::vector<Edge> edges;
  std::size_t blocks;
};

const std::vector<Script> SCRIPTS = {
    // Notes that start apart, are held over long spans and let go apart,
    // some still held while others ring out, and new ones on slots that
    // have rung out.
    {6,
     {{0, 48, true}, {0, 52, true}, {1, 55, true}, {3, 59, true}, {10, 62, true}, {40, 48, false}, {41, 62, false},
      {60, 67, true}, {62, 70, true}, {64, 72, true}, {75, 52, false}, {75, 55, false}, {80, 59, false},
      {86, 67, false}, {90, 70, false}, {96, 72, false}},
     110},
    // Two voices: a key let go rings out to silence and its slot plays the
    // next note.
    {2, {{0, 48, true}, {0, 55, true}, {5, 48, false}, {50, 60, true}, {60, 55, false}, {70, 60, false}}, 100},
};

// Plays `script` block by block as the offline render does; with
// `promise`, promising every block without an edge the frames up to the
// next one.
std::vector<float> play(Engine& engine, const Script& script, bool promise) {
  std::vector<float> out;
  std::array<float, BLOCK> left{}, right{};
  std::size_t next = 0;
  const std::vector<Edge>& edges = script.edges;
  for (std::size_t b = 0; b < script.blocks; ++b) {
    const std::size_t first = next;
    for (; next < edges.size() && edges[next].block == b; ++next) engine.event(Event::Note{edges[next].note, edges[next].on});
    if (promise) {
      const std::size_t calm = next < edges.size() ? edges[next].block : script.blocks;
      engine.promise_steady(next == first ? (calm - b) * BLOCK : 0);
    }
    engine.set_deadline(std::nullopt);
    engine.render({}, left, right);
    engine.end_block(BLOCK);
    for (std::size_t f = 0; f < BLOCK; ++f) {
      out.push_back(left[f]);
      out.push_back(right[f]);
    }
  }
  return out;
}

TEST(Ahead, HeldNotesRenderAheadOnAnyNumberOfThreadsWithTheSamplesOfOne) {
  for (const Script& script : SCRIPTS) {
  for (const QualityMode quality : {QualityMode::LO, QualityMode::HI, QualityMode::ULTRA}) {
    for (const bool doubled : {false, true}) {
      Controls c = poly(script.voices);
      c.quality = quality;
      c.doubled = doubled;
      c.double_ = 0.2;
      c.entropy = 0.4;  // the voices drift, each its own way
      if (offline_workers(c) == 0) continue;  // two single voices: one group
      Prepared alone(c);
      const std::vector<float> plain = play(alone, script, false);
      for (const std::size_t width : {zl58::lanes::widths().front(), std::size_t{1}}) {
        const zl58::lanes::testing::Forced forced(width);
        for (const unsigned workers : {1u, 2u, 3u, 5u}) {
          const auto where = ::testing::Message() << script.voices << " voices, quality " << static_cast<int>(quality) << ", doubled "
                                                  << doubled << ", width " << width << ", " << workers << " workers";
          Prepared engine(c);
          const unsigned started = engine.start_ahead(workers);
          ASSERT_GE(started, 1u) << where;
          EXPECT_LE(started, offline_workers(c)) << where << ": no more threads than groups to render";
          EXPECT_EQ(play(engine, script, true), plain) << where;
          EXPECT_FALSE(engine.ahead_broken()) << where;
          EXPECT_GT(engine.ahead_chunks(), 0u) << where;
        }
      }
      // Without promises every chunk is handed over, and sounds alike.
      Prepared engine(c);
      ASSERT_GE(engine.start_ahead(1), 1u);
      EXPECT_EQ(play(engine, script, false), plain);
      EXPECT_EQ(engine.ahead_chunks(), 0u);
    }
  }
  }
}

TEST(Ahead, MonoStartsNoThreadAndAnEventInsideAPromiseIsSeen) {
  Controls mono;
  mono.doubled = true;
  Prepared single(mono);
  EXPECT_EQ(single.start_ahead(4), 0u) << "one slot sounds: nothing to share";

  Prepared engine(poly(4));
  ASSERT_GE(engine.start_ahead(3), 1u);
  engine.event(Event::Note{60, true});
  engine.event(Event::Note{64, true});
  std::array<float, BLOCK> left{}, right{};
  for (int b = 0; b < 8; ++b) {
    engine.promise_steady(b == 0 ? 0 : 64 * BLOCK);
    engine.set_deadline(std::nullopt);
    engine.render({}, left, right);
    engine.end_block(BLOCK);
  }
  EXPECT_FALSE(engine.ahead_broken());
  EXPECT_GT(engine.ahead_chunks(), 0u);
  // The promise said nothing would change.
  engine.event(Event::Note{60, false});
  engine.render({}, left, right);
  EXPECT_TRUE(engine.ahead_broken());
}

}  // namespace
}  // namespace zl58_plugin::engine
