// Helpers shared by the engine's tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zl58_plugin/engine/engine.h"

namespace zl58_plugin::engine::testing {

inline constexpr double RATE = 48000.0;
inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

inline Controls poly(std::size_t voices) {
  Controls c;
  c.poly = true;
  c.voices = voices;
  return c;
}

inline Controls unison(std::size_t voices, NotePriority priority = NotePriority::LAST) {
  Controls c;
  c.unison = true;
  c.voices = voices;
  c.note_priority = priority;
  return c;
}

// Voices cloned from one made for the default panel: all alike, and cheap
// where made_voice settles every circuit afresh.
inline zl58::voice::Voice alike_voice(std::uint64_t, std::uint64_t, const zl58::panel::Panel&, double sample_rate) {
  static std::mutex mutex;
  static std::vector<std::pair<double, zl58::voice::Voice>> made;
  const std::lock_guard lock(mutex);
  for (const auto& [rate, voice] : made) {
    if (rate == sample_rate) return voice;
  }
  made.emplace_back(sample_rate, made_voice(1, 0, zl58::panel::Panel{}, sample_rate));
  return made.back().second;
}

// An engine with `controls`, prepared at `sample_rate` with alike voices, or
// with `maker`.
struct Prepared : Engine {
  explicit Prepared(const Controls& controls = {}, std::uint64_t seed = 1234, VoiceMaker maker = &alike_voice,
                    double sample_rate = RATE) {
    set(controls);
    set_voice_maker(maker);
    if (auto prepared = prepare(seed, sample_rate); !prepared) ADD_FAILURE() << prepared.error();
  }

  void on(std::uint8_t note) { event(Event::Note{note, true}); }
  void off(std::uint8_t note) { event(Event::Note{note, false}); }
  const Slot& slot(std::size_t i) const { return slots()[i]; }

  // The slot playing `note` with its gate on, or -1.
  int held_at(std::uint8_t note) const {
    for (std::size_t i = 0; i < slots().size(); ++i) {
      if (slot(i).gate && slot(i).note == note) return static_cast<int>(i);
    }
    return -1;
  }
};

// Renders `frames` in calls of at most 128 frames; gives what came out.
inline std::vector<float> render(Engine& engine, std::size_t frames, std::vector<float>* right = nullptr) {
  std::vector<float> l(frames), r(frames);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(frames - done, CHUNK);
    engine.render({}, std::span(l).subspan(done, n), std::span(r).subspan(done, n));
    done += n;
  }
  if (right != nullptr) *right = std::move(r);
  return l;
}

}  // namespace zl58_plugin::engine::testing
