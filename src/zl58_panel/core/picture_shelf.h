// The built-in pictures, decoded once for the process and then kept
// unchanged, so that an editor opening again (or a second instance's
// editor) does not decode its PNGs again. The kept pixels are only read:
// each renderer takes a copy of its own (a pixmap of its own thread's), so
// no cairo surface is ever shared between threads.
#pragma once

#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/raster/pixmap.h"

namespace zl58_panel::skin {

class PictureShelf {
 public:
  // The process's shelf.
  static PictureShelf& shared();

  // The built-in picture with these PNG bytes (one of `official_pictures`),
  // decoded, and brightened by `lifted` when `lift`. Decoded at the first
  // call for those bytes; a call for bytes being decoded on another thread
  // waits for that decoding. The reference stays valid for the shelf's life.
  const platform::raster::Pixmap& get(std::span<const std::uint8_t> bytes, bool lift = false);

  // Decoding of every built-in picture the editor opens with that is not
  // decoded yet (the knobs lifted too; the on-screen keyboard's keys wait
  // until it is shown), on threads of its own beside the caller's work: a
  // `get` meanwhile waits only for its own picture. Its threads end (joined)
  // when it goes.
  class Preparing {
   public:
    Preparing() = default;
    Preparing(Preparing&&) noexcept = default;
    Preparing& operator=(Preparing&&) noexcept = default;
    ~Preparing() = default;

   private:
    friend class PictureShelf;
    struct Work;
    std::shared_ptr<Work> work_;
    std::vector<std::jthread> threads_;  // joined before `work_` goes
  };
  [[nodiscard]] Preparing prepare_beside(unsigned threads);
  // The same on `threads` threads, the calling one among them; done when it
  // returns.
  void prepare(unsigned threads);

  // Whether every picture of the opening is decoded.
  bool prepared() const { return prepared_; }

  // Threads worth spending on preparing: the processor's, at most four.
  static unsigned prepare_threads();

 private:
  struct Entry {
    std::once_flag decoded;
    std::unique_ptr<const platform::raster::Pixmap> picture;
  };
  void take(Preparing::Work& work);

  std::mutex mutex_;
  std::atomic<bool> prepared_{false};  // every picture of the opening is decoded
  // By the bytes' address (the built-in pictures never move) and `lift`;
  // never erased, so entries stay where they are.
  std::map<std::pair<const std::uint8_t*, bool>, std::unique_ptr<Entry>> entries_;
};

}  // namespace zl58_panel::skin
