// The pictures of a look: the 24 named picture slots with their built-in
// PNGs, a pack's replacement of a slot, and the face renderer's decoded
// pictures with their cache of resized copies.
//
// Pictures are decoded and resized on the editor's window thread; the list
// of built-in pictures may be read from any thread.
#pragma once

#include <array>
#include <thread>
#include <mutex>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/raster/pixmap.h"
#include "wrenfold_skin_pack/limits.h"
#include "wrenfold_skin_pack/svg/svg.h"
#include "zl58_panel/core/art.h"

namespace zl58_panel::skin {

// How a look draws the panel.
enum class Skin : std::uint8_t {
  Drawn = 0,  // vector art
  Worn = 1,   // pictures
};

inline constexpr std::size_t SLOT_COUNT = 24;
// The first this many slots may be filled by a skin pack.
inline constexpr std::size_t REPLACEABLE_SLOTS = 13;

// The 24 slots with their built-in PNG bytes, in slot order: face,
// knob-big, knob-small, actuator, screw, the strip's and drawer's pieces,
// the keys, then the eleven QUALITY pictures. Slots that share a picture
// share the same bytes.
std::span<const wrenfold_skin_pack::OfficialPicture, SLOT_COUNT> official_pictures() noexcept;
// The built-in PNG bytes of a slot, or none for a name that is no slot.
std::optional<std::span<const std::uint8_t>> official_picture(std::string_view slot) noexcept;

// (width, height) from a PNG's header: the big-endian 32-bit numbers at
// bytes 16 to 19 and 20 to 23, 0 for one that is cut short. Nothing else is
// checked.
std::pair<std::uint32_t, std::uint32_t> png_size(std::span<const std::uint8_t> bytes) noexcept;

// A pack drawing stretched over a transparent pixmap of width × height
// pixels whatever its proportions; none for a side of 0, a size the
// rasteriser cannot make, or a drawing whose buffers at this size exceed
// the drawing limits.
std::optional<platform::raster::Pixmap> draw_at(const wrenfold_skin_pack::svg::Drawing& drawing,
                                                std::uint32_t width, std::uint32_t height);

// What a look keeps for a slot its pack fills.
struct Source {
  struct Png {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  };
  struct Svg {
    std::shared_ptr<const wrenfold_skin_pack::svg::Drawing> drawing;
  };
  std::variant<Png, Svg> value;

  // A drawing drawn at width × height (the built-in picture's size), PNG
  // bytes decoded at their own size; none when that fails.
  std::optional<platform::raster::Pixmap> picture(std::uint32_t width, std::uint32_t height) const;
};

// A look's pack pictures by slot name.
using Slots = std::map<std::string, Source, std::less<>>;

// The slot's picture for a look: the pack's when it has one that can be
// drawn, else the built-in one (`official`, that slot's built-in bytes).
platform::raster::Pixmap picture(const Slots& slots, std::string_view slot, std::span<const std::uint8_t> official);

// The brightening given to the built-in knob pictures: every colour channel
// through 255 × (c ÷ 255)^0.65, un-premultiplied first where a pixel is
// not opaque; alpha is kept.
platform::raster::Pixmap lifted(platform::raster::Pixmap picture);

// The face renderer's pictures of one look.
struct Pictures {
  struct Entry {
    art::Part part;
    std::uint32_t width, height;
    platform::raster::Pixmap picture;
  };
  struct SizedScrew {
    std::uint32_t size;
    platform::raster::Pixmap picture;
  };

  // From the look's pack where it has them, else built in (the knobs
  // lifted when built in).
  platform::raster::Pixmap face, knob_big, knob_small, actuator, plain_screw;
  // The eleven QUALITY pictures, always built in, in slot order.
  std::vector<std::pair<art::Part, platform::raster::Pixmap>> quality;
  // Resized copies, oldest first, at most CACHE_ENTRIES.
  std::deque<Entry> cache;
  std::optional<SizedScrew> sized_screw;

  static constexpr std::size_t CACHE_ENTRIES = 24;

  static Pictures load_with(const Slots& slots);

  // The part's picture resized to width × height (0 serves as 1). The
  // reference stays valid until the next call.
  const platform::raster::Pixmap& part(art::Part part, std::uint32_t width, std::uint32_t height);
  // The screw resized to a square of `size` (0 serves as 1).
  const platform::raster::Pixmap& screw(std::uint32_t size);
  // Drops the resized copies (the scale changed); the decoded pictures and
  // the sized screw stay.
  void forget_scale() { cache.clear(); }
};

// The built-in pictures, decoded once for the process and then kept
// unchanged, so that an editor opening again (or a second instance's
// editor) does not decode its PNGs again. The kept pixels are only read:
// each renderer takes a copy of its own (a pixmap of its own thread's), so
// no cairo surface is ever shared between threads.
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
