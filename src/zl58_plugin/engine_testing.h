// Helpers shared by the engine's tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zl58_plugin/engine.h"

namespace zl58_plugin::engine::testing {

inline constexpr double RATE = 48000.0;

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

// An engine with `controls`, prepared at 48 kHz.
struct Prepared : Engine {
  explicit Prepared(const Controls& controls = {}, std::uint64_t seed = 1234) {
    set(controls);
    prepare(seed, RATE);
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
