#include "zl58_plugin/blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zl58_plugin::blocks {
namespace {

struct Event {
  std::uint32_t timing = 0;
  int id = 0;
  bool changes = false;  // a learned controller moved a parameter
};

// Records the loop's calls as words: "e<id>" an event, "f" a refollow,
// "r<pos>+<count>" a render. Glides run for `glide` frames after a change.
struct Fake {
  std::vector<Event> events;
  std::size_t next = 0;
  std::size_t glide = 0;
  std::size_t gliding_until = 0;
  std::size_t now = 0;
  std::vector<std::string> log;

  std::optional<Event> next_event() {
    if (next == events.size()) return std::nullopt;
    return events[next++];
  }
  bool midi(const Event& e) {
    log.push_back("e" + std::to_string(e.id));
    if (e.changes) gliding_until = now + glide;
    return e.changes;
  }
  bool moving() const { return now < gliding_until; }
  bool refollow() {
    log.push_back("f");
    return moving();
  }
  void render(std::size_t pos, std::size_t count) {
    log.push_back("r" + std::to_string(pos) + "+" + std::to_string(count));
    now = pos + count;
  }
};

std::vector<std::string> run_fake(std::size_t frames, std::vector<Event> events, std::size_t glide = 0) {
  Fake fake;
  fake.events = std::move(events);
  fake.glide = glide;
  run(fake, frames);
  return fake.log;
}

using Log = std::vector<std::string>;

TEST(Blocks, ChunksEndAtEventsAndAtTheEngineLimit) {
  const struct {
    std::size_t frames;
    std::vector<Event> events;
    Log log;
  } cases[] = {
      {300, {}, {"r0+128", "r128+128", "r256+44"}},
      {256, {{0, 1}, {0, 2}, {100, 3}}, {"e1", "e2", "r0+100", "e3", "r100+128", "r228+28"}},
      // Events beyond the call are handled after its audio.
      {64, {{10, 1}, {64, 2}, {90, 3}}, {"r0+10", "e1", "r10+54", "e2", "e3"}},
      // A call of no frames renders nothing and still takes every event.
      {0, {{0, 1}, {5, 2}}, {"e1", "e2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run_fake(c.frames, c.events), c.log) << c.frames;
}

TEST(Blocks, GlidesAfterALearnedChangeShortenTheChunks) {
  // The learned change at 0 glides for 80 frames: chunks of 32 until the
  // glide ends, then whole ones again.
  EXPECT_EQ(run_fake(300, {{0, 1, true}}, 80),
            (Log{"e1", "f", "r0+32", "f", "r32+32", "f", "r64+32", "r96+128", "r224+76"}));
  // An event that changes nothing leaves the chunks whole.
  EXPECT_EQ(run_fake(200, {{0, 1, false}}, 80), (Log{"e1", "r0+128", "r128+72"}));
}

TEST(Blocks, TheInputIsTheMeanOfItsChannelsWithBadSamplesSilent) {
  std::vector<float> a = {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 1.0f};
  std::vector<float> b = {0.0f, 1.0f, std::numeric_limits<float>::infinity(), -1.0f};
  float* pointers[] = {a.data(), b.data()};
  const plugin_framework::Buffer stereo(pointers, 4);
  const plugin_framework::AuxiliaryBuffers aux{std::span(&stereo, 1), {}};
  std::array<float, 3> out{};
  const auto mixed = mixed_input(aux, 1, out);
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0], 0.5f);
  EXPECT_EQ(mixed[1], 0.25f);
  EXPECT_EQ(mixed[2], 0.0f);
  // Beyond the input's end counts as silence.
  std::array<float, 4> longer{};
  EXPECT_EQ(mixed_input(aux, 2, longer)[3], 0.0f);

  EXPECT_TRUE(mixed_input({}, 0, out).empty());
  const plugin_framework::Buffer none;
  EXPECT_TRUE(mixed_input({std::span(&none, 1), {}}, 0, out).empty());
}

}  // namespace
}  // namespace zl58_plugin::blocks
