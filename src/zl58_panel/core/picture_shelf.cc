#include "zl58_panel/core/picture_shelf.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/check.h"
#include "zl58_panel/core/skin.h"

namespace zl58_panel::skin {

PictureShelf& PictureShelf::shared() {
  static PictureShelf shelf;
  return shelf;
}

const platform::raster::Pixmap& PictureShelf::get(std::span<const std::uint8_t> bytes, bool lift) {
  Entry* entry = nullptr;
  {
    const std::lock_guard guard(mutex_);
    auto& slot = entries_[{bytes.data(), lift}];
    if (!slot) slot = std::make_unique<Entry>();
    entry = slot.get();
  }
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

void PictureShelf::prepare(unsigned threads) {
  // Distinct pictures only (some slots share their bytes), the largest
  // first so that the threads end close together; the lifted knobs after
  // their plain pictures.
  std::vector<std::pair<std::span<const std::uint8_t>, bool>> work;
  for (const auto& official : official_pictures()) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(official.bytes.data()),
                                              official.bytes.size());
    const bool lift = official.name == "knob-big" || official.name == "knob-small";
    const auto same = [&](const auto& w) { return w.first.data() == bytes.data(); };
    if (std::find_if(work.begin(), work.end(), same) == work.end()) work.emplace_back(bytes, lift);
  }
  std::sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t i = next++; i < work.size(); i = next++) (void)get(work[i].first, work[i].second);
  };
  std::vector<std::jthread> helpers;
  const unsigned count = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(work.size()));
  for (unsigned t = 1; t < count; ++t) helpers.emplace_back(take);
  take();
}

unsigned PictureShelf::prepare_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

}  // namespace zl58_panel::skin
