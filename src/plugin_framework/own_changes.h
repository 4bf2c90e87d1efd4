// Parameter changes that the plug-in made itself during a process call
// (MIDI learn, preset pads), kept until the wrapper reports them to the host
// after the call. The capacity is fixed when the list is made: the audio
// thread never allocates. A change beyond it still takes effect; it is only
// not reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace plugin_framework {

struct OwnChange {
  std::uint32_t param_index = 0;  // into the wrapper's parameter table
  std::uint32_t frame = 0;
  float normalized = 0.0f;
};

class OwnChanges {
 public:
  static constexpr std::size_t DEFAULT_CAPACITY = 256;

  explicit OwnChanges(std::size_t capacity = DEFAULT_CAPACITY)
      : entries_(std::make_unique<OwnChange[]>(capacity)), capacity_(capacity) {}

  // False when the list is full (the change is then not listed).
  bool push(const OwnChange& change) {
    if (size_ == capacity_) return false;
    entries_[size_++] = change;
    return true;
  }

  // The listed changes ordered by frame, changes at one frame in the order
  // they were made (hosts want output events in time order).
  std::span<const OwnChange> sorted() {
    for (std::size_t i = 1; i < size_; ++i) {
      const OwnChange change = entries_[i];
      std::size_t j = i;
      for (; j > 0 && entries_[j - 1].frame > change.frame; --j) entries_[j] = entries_[j - 1];
      entries_[j] = change;
    }
    return {entries_.get(), size_};
  }

  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<OwnChange[]> entries_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

}  // namespace plugin_framework
