// The face renderer: draws the instrument's face (the static face once into
// a background, every moving thing as a layer) into a frame at the editor's
// scale, and redraws only what changed from one frame to the next.
//
// Every frame the editor fills a Scene and calls `render`; when it reports a
// change, the rectangles of `damages` are the parts of `frame` to present.
// A layer equal to its slot's from the previous frame costs nothing; one
// that differs only in opacity is faded again from the pixels it has; any
// other is rasterised again. Changed rectangles are merged and recomposed
// from the background and the slots by exact premultiplied blending.
//
// Units: face pixels (3002 across at scale 1, 3.8 to a face unit), device
// pixels = face pixels × `scale`. A damage rectangle is in device pixels,
// right and bottom exclusive. Everything runs on the editor's window thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/raster/pixmap.h"
#include "platform/svg/document.h"
#include "zl58_panel/core/arrangement.h"
#include "zl58_panel/core/art.h"
#include "zl58_panel/core/art/face.h"
#include "zl58_panel/core/controls.h"
#include "zl58_panel/entry.h"
#include "zl58_panel/core/fonts.h"
#include "zl58_panel/core/geometry.h"
#include "zl58_panel/learn.h"
#include "zl58_panel/core/look.h"
#include "zl58_panel/core/skin.h"
#include "zl58_panel/core/sources.h"
#include "zl58_panel/ultra.h"

namespace zl58_panel::render {

using platform::raster::Pixmap;

// A rectangle of device pixels: left, top, right, bottom (right and bottom
// exclusive). It may reach outside the frame; it is clamped when recomposed.
struct Damage {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Damage&) const = default;
};

// Merges `r` into the list: a rectangle overlapping, touching or less than 3
// pixels from `r` is taken out and joined to it, again until none is; then
// `r` is appended. The list never holds two rectangles within 2 pixels.
void add_damage(std::vector<Damage>& list, Damage r);

// A tip text and the point (face pixels) it belongs to.
struct Tip {
  std::string text;
  double x = 0.0, y = 0.0;
  bool operator==(const Tip&) const = default;
};

// Everything that can move on the face in one frame. Compared field by field
// (numbers numerically, so a NaN makes a scene unequal to every other);
// copies are deep. A default-made scene is the face at rest: every control
// at 0 except "quality" and "note_priority" at 0.5 and "retrigger" at 1 (by
// id, wherever they sit in the table), the bend bar centred, the QUALITY
// window resting on HI.
struct Scene {
  std::array<double, controls::COUNT> values = default_values();
  std::array<double, 2> bars = {0.5, 0.0};  // pitch bend (0.5 centre), modulation
  double gate = 0.0;
  std::optional<Tip> tip;
  std::optional<std::size_t> ring;  // the control, by layout index, with the learn ring
  std::optional<learn::Note> note;
  std::optional<learn::Menu> menu;
  ultra::Opening opening;
  std::optional<entry::ValueField> value_field;  // the box a value is typed in
  double velocity = 0.0;  // the level the VELOCITY plate shows
  // The six macro values; present, the MIDI plate shows macro knobs and jacks.
  std::optional<std::array<double, 6>> macros;
  // The macro jacks' lamp colours.
  std::array<sources::Rgb, sources::MACROS> lamps = {{{255, 176, 32}, {255, 176, 32}, {255, 176, 32},
                                       {255, 176, 32}, {255, 176, 32}, {255, 176, 32}}};

  static std::array<double, controls::COUNT> default_values();
  bool operator==(const Scene&) const = default;
};

// The cached state of one layer: the layer shown and its rasterised pixels
// at (x, y) of the frame. An empty slot has no layer and no pixmaps.
struct Slot {
  std::optional<art::Layer> layer;
  // `pixmap` faded by the layer's opacity, kept while it is strictly
  // between 0 and 1.
  std::optional<Pixmap> faded;
  std::int32_t x = 0, y = 0;
  std::optional<Pixmap> pixmap;  // absent when the layer draws nothing

  // Fades the pixels again for a new opacity: every byte b becomes
  // (b × a + 127) / 255 with a = round(opacity × 255).
  void opacity(std::optional<double> opacity);
  // Whether the slot is drawn: it has pixels and its opacity is absent or
  // finite and above 0.
  bool visible() const;
  // The pixels that are drawn: `faded` when present, else `pixmap`.
  const Pixmap* drawn() const;
};

// What identifies a placed picture. Equal when every field is, the floating
// fields compared by their bits.
struct PlacedKey {
  art::Part part = art::Part::KnobBig;
  std::array<std::uint32_t, 2> size{};  // the picture's device size
  std::array<double, 2> at{};           // its centre in the layer's pixmap
  float angle = 0.0f;                   // degrees
  float scale = 1.0f;
  std::array<std::uint32_t, 2> canvas{};  // the layer pixmap's size
  bool operator==(const PlacedKey& other) const;
};

// A sprite's picture turned and placed, cropped to its footprint.
struct Placed {
  Pixmap pixmap;
  PlacedKey key;
  std::array<std::int32_t, 2> offset{};  // where `pixmap` goes in the layer's pixmap
  std::uint64_t stamp = 0;               // the renderer's clock when last used
};

// An overlay drawn at a layer's size, cropped to its drawn pixels.
struct FixedOverlay {
  std::string svg;
  Pixmap pixmap;
  std::int32_t left = 0, top = 0;         // the layer's device place
  std::uint32_t width = 0, height = 0;    // the layer pixmap's size
  Point at;                               // the layer's anchor, face pixels
  std::array<std::int32_t, 2> offset{};   // the crop's place in the layer's pixmap

  // Whether the entry serves this overlay text on a layer of this place,
  // size and anchor (the anchor compared by its bits).
  bool matches(std::string_view text, std::int32_t left, std::int32_t top, std::uint32_t width,
               std::uint32_t height, Point at) const;
};

// The placed-picture cache holds at most this many bytes of pixels.
inline constexpr std::uint64_t PLACED_BYTES = 33'554'432;

// The layer documents kept parsed: every place of every switch's shadow
// with room to spare.
inline constexpr std::size_t KEPT_DOCUMENTS = 96;

// The colour under the face plate.
inline constexpr platform::raster::Color UNDER{0.7882353f, 0.7490196f, 0.6078431f, 1.0f};

// The frame's size in device pixels for a face of `height` face pixels:
// (ceil(3002 × scale), ceil(height × scale)), each at least 1.
std::array<std::uint32_t, 2> size_at_height(double scale, double height);

// Wears the print over a face picture: every print pixel with alpha above 0
// keeps 94 % of its bytes where the background pixel is near the mean
// colour (summed channel difference d ≤ 0.04 of 765), falling linearly to
// 56.4 % from d = 0.04 + 0.4 / 3 on. A pixel whose faded colour would exceed
// its alpha is left as it was.
void wear(Pixmap& print, const Pixmap& background, const std::array<float, 3>& mean);

// Draws the print's pieces (`art::printed_pieces`) over `print`, byte for
// byte as their one document draws them. A masked section goes on a canvas
// of its mask's box alone: the same document nested at the box's offset, so
// that every pixel is the whole canvas's shifted by whole pixels, then laid
// over `print` there. When any piece cannot be read nothing is drawn, as for
// the one document.
void print_over(const platform::svg::Options& options, Pixmap& print, std::span<const art::PrintPiece> pieces,
                double s);

// The smallest box holding every pixel whose alpha is not 0; none when the
// pixmap is fully transparent.
std::optional<platform::raster::PixelBox> inked_box(const Pixmap& pixmap);

// Tints a picture: every colour byte times its factor, rounded, at most the
// pixel's alpha; alpha is kept.
void tint(Pixmap& picture, const std::array<float, 3>& factors);

// The mean red, green and blue bytes over every pixel.
std::array<float, 3> mean_colour(const Pixmap& picture);

// A sprite's picture turned about its centre and placed on a W × H canvas:
// its transform is a move by half its size, the sprite's scale, its angle
// (degrees, clockwise) and a move to `centre`; the pixmap covers the turned
// corners with a pixel to spare on every side, cut at the canvas. None when
// that footprint is empty or cannot be made.
std::optional<std::pair<Pixmap, std::array<std::int32_t, 2>>> place_picture(const Pixmap& picture, double angle,
                                                                            double scale, Point centre,
                                                                            std::uint32_t width,
                                                                            std::uint32_t height);

class Renderer {
 public:
  // A renderer of the built-in look of that skin (WORN for Worn, DRAWN for
  // Drawn) over the official layout, its background drawn (with the
  // lettering given, so that it is drawn once).
  static Renderer with_skin(skin::Skin skin, double scale, double ui_scale);
  static Renderer with_skin(skin::Skin skin, double scale, double ui_scale, art::Lettering lettering);

  // Draws one frame; whether anything changed (the rectangles are then
  // `damages`).
  bool render(const Scene& scene);
  // Rebuilds one rectangle of the frame from the background and the slots;
  // the damage list is left alone.
  void recompose(Damage rect);
  // Recomposes the rectangle, lets `painter` draw over the frame, and
  // appends the rectangle to the damage list unmerged.
  void paint_over(Damage rect, const std::function<void(Pixmap&)>& painter);

  // Each redraws the background and makes the next frame a whole one when it
  // changes something; equal values change nothing.
  void rescale(double scale, double ui_scale);
  void set_look(const look::Look& look);
  void set_lettering(art::Lettering lettering);

  const art::Lettering& lettering() const { return lettering_; }
  double scale() const { return scale_; }
  double ui_scale() const { return ui_scale_; }
  // The typefaces of the renderer's own texts (tips, the value field, notes
  // and menus): the look's interface typeface.
  const fonts::Fonts& fonts() const { return interface_fonts_; }
  const std::vector<Damage>& damages() const { return damage_; }
  const Pixmap& frame() const { return frame_; }
  std::uint32_t width() const { return frame_.width(); }
  std::uint32_t height() const { return frame_.height(); }
  const std::shared_ptr<const arrangement::Arrangement>& arrangement() const { return arrangement_; }
  const look::Look& look() const { return look_; }
  skin::Skin skin() const { return skin_; }
  // The size of the renderer's own texts (tips and the widgets'), face
  // pixels: 12 logical pixels times the text factor at every zoom.
  double text_size() const { return lettering_.text * 12.0 * ui_scale_ / scale_; }

  // What the renderer keeps, for its tests and benchmarks.
  const Pixmap& background() const { return background_; }
  const std::optional<Pixmap>& spare() const { return spare_; }
  const std::vector<Slot>& slots() const { return slots_; }
  const std::vector<Placed>& placed() const { return placed_; }
  const std::vector<FixedOverlay>& fixed() const { return fixed_; }
  // The number of layers rasterised so far; the placed pictures' clock.
  std::uint64_t clock() const { return clock_; }

  // One layer's device place and pixels (none when it draws nothing or its
  // text does not parse).
  struct Raster {
    std::int32_t x = 0, y = 0;
    std::optional<Pixmap> pixmap;
  };
  Raster render_layer(const art::Layer& layer);
  // Draws an SVG body of the layer through its document (view in face
  // pixels) onto `target`; true when drawn or empty, false when it does
  // not parse.
  bool render_svg(const art::Layer& layer, const std::array<double, 4>& view, std::uint32_t width,
                  std::uint32_t height, std::string_view body, Pixmap& target);
  // The layers of a scene, in slot order.
  std::vector<art::Layer> layers(const Scene& scene);

 private:
  Renderer(fonts::Fonts fonts, look::Look look, double scale, double ui_scale);

  void make_pixmaps();
  void draw_background();
  void draw_this_background();
  void draw_worn_background();
  // The worn face up to its print, into the background and kept.
  void draw_unprinted();
  void draw_drawn_background();
  void draw_pack_art();
  void flip_macros(bool on);
  skin::Pictures& pictures();
  // The placed picture of a sprite on a layer pixmap at (left, top) of
  // size W × H; none when it cannot be made.
  const Placed* placed_picture(const art::Sprite& sprite, Point anchor, std::int32_t left, std::int32_t top,
                               std::uint32_t width, std::uint32_t height);
  const FixedOverlay* overlay_entry(const art::Layer& layer, const art::Overlay& overlay,
                                    const std::array<double, 4>& view, std::int32_t left, std::int32_t top,
                                    std::uint32_t width, std::uint32_t height);

  // What an interface layer is drawn with.
  const platform::svg::Options& options_for(const art::Layer& layer) const {
    return layer.interface ? interface_options_ : options_;
  }

  fonts::Fonts fonts_;
  platform::svg::Options options_;
  fonts::Fonts interface_fonts_;
  platform::svg::Options interface_options_;
  platform::svg::DocumentCache documents_{KEPT_DOCUMENTS};
  Pixmap background_;
  Pixmap frame_;
  std::vector<Slot> slots_;
  std::optional<Scene> previous_;
  std::vector<Damage> damage_;
  std::optional<std::pair<learn::Note, art::Layer>> note_;
  double scale_ = 1.0;
  double ui_scale_ = 1.0;
  art::Lettering lettering_;
  std::uint64_t clock_ = 0;
  skin::Skin skin_ = skin::Skin::Worn;
  std::optional<Pixmap> spare_;
  // The worn face before its print (the face picture, a pack's face
  // drawing, the grime) with the face picture's mean colour, for the layout
  // it was drawn for: a lettering change draws only the print and what lies
  // over it again. Dropped with the scale and the look. With it the sheen
  // over the face, drawn alone and cut to its drawn pixels at (sheen_x,
  // sheen_y): laid over the printed face it gives the very bytes its
  // gradient would, at a fraction of the gradient's cost.
  struct Unprinted {
    Pixmap pixmap;
    std::array<float, 3> mean{};
    std::shared_ptr<const arrangement::Arrangement> layout;
    std::optional<Pixmap> sheen;
    std::int32_t sheen_x = 0, sheen_y = 0;
  };
  std::optional<Unprinted> unprinted_;
  std::optional<skin::Pictures> pictures_;
  std::vector<Placed> placed_;
  std::vector<FixedOverlay> fixed_;
  std::shared_ptr<const arrangement::Arrangement> arrangement_;
  look::Look look_;
};

}  // namespace zl58_panel::render
