// The process's shelf of decoded built-in pictures (declared in skin.h).
#include "zl58_panel/core/skin.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "base/check.h"

namespace zl58_panel::skin {

PictureShelf& PictureShelf::shared() {
  static PictureShelf shelf;
  return shelf;
}

// The mutex covers just the map lookup. Decoding runs under the entry's own once_flag, so a slow
// picture holds up callers of that picture and not the whole shelf.
const platform::raster::Pixmap& PictureShelf::get(std::span<const std::uint8_t> bytes, bool lift) {
  Entry* entry = nullptr;
  {
    const std::lock_guard guard(mutex_);
    auto& slot = entries_[{bytes.data(), lift}];
    if (!slot) slot = std::make_unique<Entry>();
    entry = slot.get();
  }
  // Must stay outside the lock: a lifted picture calls `get` again for its plain form, which takes
  // `mutex_` a second time and would deadlock. The inner call has `lift` false, so it uses another
  // entry and another once_flag than the one running here.
  std::call_once(entry->decoded, [&] {
    if (lift) {
      auto copy = get(bytes, false).clone();
      BASE_CHECK(copy.has_value(), "a copy of a built-in picture");
      entry->picture = std::make_unique<const platform::raster::Pixmap>(lifted(std::move(*copy)));
      return;
    }
    auto decoded = platform::raster::Pixmap::decode_png(bytes);
    BASE_CHECK(decoded.has_value(), "a built-in picture decodes");
    entry->picture = std::make_unique<const platform::raster::Pixmap>(std::move(*decoded));
  });
  return *entry->picture;
}

struct PictureShelf::Preparing::Work {
  // Distinct pictures only (some slots share their bytes), the largest
  // first: the face, which the opening needs first, is also the largest.
  std::vector<std::pair<std::span<const std::uint8_t>, bool>> pictures;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
};

void PictureShelf::take(Preparing::Work& work) {
  // The atomic increment gives each index to one taker. `next` can run past the size, once per
  // taker, which the loop's test absorbs.
  for (std::size_t i = work.next++; i < work.pictures.size(); i = work.next++) {
    (void)get(work.pictures[i].first, work.pictures[i].second);
    // `done` counts finished pictures, not claimed ones, so the flag is set by whichever thread
    // finishes last.
    if (++work.done == work.pictures.size()) prepared_ = true;
  }
}

PictureShelf::Preparing PictureShelf::prepare_beside(unsigned threads) {
  Preparing preparing;
  if (prepared_) return preparing;
  auto work = std::make_shared<Preparing::Work>();
  for (const auto& official : official_pictures()) {
    if (official.name.ends_with("-key")) continue;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(official.bytes.data()),
                                              official.bytes.size());
    const bool lift = official.name == "knob-big" || official.name == "knob-small";
    const auto same = [&](const auto& w) { return w.first.data() == bytes.data(); };
    if (std::find_if(work->pictures.begin(), work->pictures.end(), same) == work->pictures.end())
      work->pictures.emplace_back(bytes, lift);
  }
  std::sort(work->pictures.begin(), work->pictures.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  preparing.work_ = work;
  const unsigned count = std::min<unsigned>(threads, static_cast<unsigned>(work->pictures.size()));
  for (unsigned t = 0; t < count; ++t) {
    try {
      // The thread shares ownership of `work` but holds `this` bare, so the shelf must outlive the
      // threads.
      preparing.threads_.emplace_back([this, work] {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), "zl58-pictures");
#endif
        take(*work);
      });
    } catch (const std::system_error&) {
      break;  // what no thread takes is decoded when it is asked for
    }
  }
  return preparing;
}

void PictureShelf::prepare(unsigned threads) {
  // Both 0 and 1 give no helper threads. On return `beside` is destroyed and joins its helpers, so
  // pictures they are still decoding are finished by then.
  Preparing beside = prepare_beside(threads > 1 ? threads - 1 : 0);
  if (beside.work_) take(*beside.work_);
}

// `hardware_concurrency` may return 0 when the count is unknown; the clamp turns that into 1.
unsigned PictureShelf::prepare_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace zl58_panel::skin
