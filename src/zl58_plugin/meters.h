// What the audio thread tells the editor about the sound it played, and the
// flag by which the editor says that a window is open. One record per
// instrument, shared by reference counting with the editor object and its
// windows. Each member is an atomic word of its own: no member is ordered
// with respect to another, and nothing here locks or allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zl58_plugin::editor {

// The values of one block as the editor reads them.
struct Reading {
  double gate = 0.0;   // 1.0 while a voice's gate was open, else 0.0
  double bend = 0.5;   // 0.5 + 0.5 × pitch bend
  double wheel = 0.0;  // 0..1

  bool operator==(const Reading&) const = default;
};

class Meters {
 public:
  // Closed, gate 0, bend centred, wheel 0, no voice sounding, no peak.
  Meters();
  Meters(const Meters&) = delete;
  Meters& operator=(const Meters&) = delete;

  // The editor-open flag; the editor keeps its own reference to it.
  const std::shared_ptr<std::atomic<bool>> open;

  bool editor_open() const { return open->load(std::memory_order_relaxed); }

  // End of a block: the sounding-voices mask, the gate reading, the pitch
  // bend (-1..1) and the modulation wheel (0..1).
  void publish(std::uint32_t voices, float gate, float bend, float wheel);
  // Folds a block's output peak into the peak the editor has not taken yet;
  // a peak that is not finite or not above 0 changes nothing.
  void publish_output(float peak);

  // Gate, bend and wheel; a reading that is not finite gives the gate 0,
  // the bend 0.5 (centred) and the wheel 0.
  Reading load() const;
  std::uint32_t voices() const { return voices_.load(std::memory_order_relaxed); }
  // The largest peak since the last take, and 0 from now on.
  float take_output();

 private:
  std::atomic<std::uint32_t> gate_;
  std::atomic<std::uint32_t> bend_;
  std::atomic<std::uint32_t> wheel_;
  std::atomic<std::uint32_t> voices_{0};
  std::atomic<std::uint32_t> output_{0};
};

}  // namespace zl58_plugin::editor
