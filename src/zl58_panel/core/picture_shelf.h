// The built-in pictures, decoded once for the process and then kept
// unchanged, so that an editor opening again (or a second instance's
// editor) does not decode its PNGs again. The kept pixels are only read:
// each renderer takes a copy of its own (a pixmap of its own thread's), so
// no cairo surface is ever shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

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

  // Decodes every built-in picture not decoded yet (the knobs lifted too),
  // on `threads` threads (the calling one among them), all ended before it
  // returns.
  void prepare(unsigned threads);
  // The same on as many threads as `prepare_threads` gives.
  void prepare() { prepare(prepare_threads()); }

  // Threads worth spending on `prepare`: the processor's, at most four.
  static unsigned prepare_threads();

 private:
  struct Entry {
    std::once_flag decoded;
    std::unique_ptr<const platform::raster::Pixmap> picture;
  };
  std::mutex mutex_;
  // By the bytes' address (the built-in pictures never move) and `lift`;
  // never erased, so entries stay where they are.
  std::map<std::pair<const std::uint8_t*, bool>, std::unique_ptr<Entry>> entries_;
};

}  // namespace zl58_panel::skin
