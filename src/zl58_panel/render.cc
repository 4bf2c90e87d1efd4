/*
 * Keeps a device-pixel frame in step with a scene by holding one rasterised slot per layer. A
 * frame turns the scene into an ordered layer list, compares it with the slots by index,
 * rasterises or fades again those that differ, and collects the rectangles they left and entered.
 * Those rectangles are then rebuilt from the background and the slots. Slots, previous scene and
 * background depend on scale, look, lettering and arrangement, so a change to one of these clears
 * the first two and replaces the background. The arrangement must be set before the pixmaps are
 * sized, and the pixmaps made before the background is drawn.
 */
#include "zl58_panel/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "base/check.h"
#include "zl58_panel/art/controls.h"
#include "zl58_panel/core/art/face.h"
#include "zl58_panel/core/render/put.h"

namespace zl58_panel::render {
namespace {

// The official QUALITY place, where the window's layers are drawn.
constexpr Point QUALITY_AT{850.5, 650.0};

std::uint32_t side(double pixels) {
  constexpr double largest = std::numeric_limits<std::uint32_t>::max();
  const double v = std::ceil(pixels);
  // Written as a negated comparison so that NaN also gives 1, along with zero and negative sizes.
  if (!(v >= 1.0)) return 1;
  // The cast is undefined for a value out of range, so large and infinite sizes stop at the
  // maximum instead.
  return v >= largest ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(v);
}

// Sizes the editor asks for always make a pixmap; anything else is a fault.
Pixmap blank(std::uint32_t width, std::uint32_t height) {
  auto made = Pixmap::make(width, height);
  BASE_CHECK(made.has_value(), "a frame of at least a pixel");
  return std::move(*made);
}

// The slot must have a pixmap. The sums are made in 64 bits, since x plus an unsigned width can
// exceed a 32-bit edge.
Damage rect_of(const Slot& slot) {
  const auto w = static_cast<std::int64_t>(slot.pixmap->width());
  const auto h = static_cast<std::int64_t>(slot.pixmap->height());
  const auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  return {slot.x, slot.y, clamp(slot.x + w), clamp(slot.y + h)};
}

// Copies `rows` rows of `width` pixels from (sx, sy) of one pixmap to (dx, dy)
// of another.
void copy_rows(const Pixmap& from, std::uint32_t sx, std::uint32_t sy, Pixmap& to, std::uint32_t dx,
               std::uint32_t dy, std::uint32_t width, std::uint32_t rows) {
  for (std::uint32_t r = 0; r < rows; ++r) {
    // A pixel is 4 bytes. Nothing is bounds-checked here: the caller clamps the rectangle to both
    // pixmaps, which must be distinct because memcpy forbids overlap.
    std::memcpy(to.row(dy + r) + dx, from.row(sy + r) + sx, std::size_t{width} * 4);
  }
}

}  // namespace

void add_damage(std::vector<Damage>& list, Damage r) {
  std::size_t i = 0;
  while (i < list.size()) {
    const Damage& o = list[i];
    const auto near = [](std::int32_t a, std::int32_t b) {
      // Widened so that adding 2 cannot overflow at the 32-bit limit. With b = 10, an edge at 12
      // still joins and one at 13 does not.
      return static_cast<std::int64_t>(a) <= static_cast<std::int64_t>(b) + 2;
    };
    if (near(o.left, r.right) && near(r.left, o.right) && near(o.top, r.bottom) && near(r.top, o.bottom)) {
      r = {std::min(r.left, o.left), std::min(r.top, o.top), std::max(r.right, o.right),
           std::max(r.bottom, o.bottom)};
      // Removes by moving the last rectangle into the gap, so the list keeps no order. r must have
      // taken the union first, because o refers to this element.
      list[i] = list.back();
      list.pop_back();
      // The grown rectangle may now reach ones already passed, so the scan starts over. Each
      // restart follows a removal, so the loop ends.
      i = 0;
    } else {
      ++i;
    }
  }
  list.push_back(r);
}

std::array<double, controls::COUNT> Scene::default_values() {
  std::array<double, controls::COUNT> values{};
  for (std::size_t i = 0; i < controls::COUNT; ++i) {
    const std::string_view id = controls::TABLE[i].param;
    if (id == "quality" || id == "note_priority") values[i] = 0.5;
    if (id == "retrigger") values[i] = 1.0;
  }
  return values;
}

void Slot::opacity(std::optional<double> opacity) {
  // Cleared first so that every early return leaves drawn() with the unfaded pixels. An opacity of
  // 1 or more needs no copy, and for 0 or NaN visible() already hides the slot.
  faded.reset();
  if (!opacity || !(*opacity > 0.0 && *opacity < 1.0) || !pixmap) return;
  auto copy = pixmap->clone();
  if (!copy) return;
  const auto a = static_cast<std::uint32_t>(std::lround(*opacity * 255.0));
  // Integer division rounded to nearest: opacity 0.35 gives a = 89, and b = 200 becomes (17800 +
  // 127) / 255 = 70. Colour and alpha go through the same non-decreasing function, so a
  // premultiplied colour stays at most its alpha.
  const auto fade = [a](std::uint8_t b) { return static_cast<std::uint8_t>((b * a + 127) / 255); };
  for (std::uint32_t y = 0; y < copy->height(); ++y) {
    std::uint32_t* row = copy->row(y);
    for (std::uint32_t x = 0; x < copy->width(); ++x) {
      const std::uint32_t p = row[x];
      row[x] = platform::raster::pixel(fade(platform::raster::red_of(p)), fade(platform::raster::green_of(p)),
                                       fade(platform::raster::blue_of(p)), fade(platform::raster::alpha_of(p)));
    }
  }
  faded = std::move(*copy);
}

bool Slot::visible() const {
  if (!pixmap) return false;
  if (!layer || !layer->opacity) return true;
  const double o = *layer->opacity;
  return std::isfinite(o) && o > 0.0;
}

const Pixmap* Slot::drawn() const {
  if (faded) return &*faded;
  return pixmap ? &*pixmap : nullptr;
}

std::array<std::uint32_t, 2> size_at_height(double scale, double height) {
  return {side(3002.0 * scale), side(height * scale)};
}

// Members are initialised in the order the class declares them, so look_ comes last and look can
// still be read for the typeface and skin before it is moved from. The 1 × 1 pixmaps only hold the
// place, and arrangement_ stays null until with_skin sets it.
Renderer::Renderer(fonts::Fonts fonts, look::Look look, double scale, double ui_scale)
    : fonts_(std::move(fonts)),
      options_(fonts_.options()),
      interface_fonts_(look.interface_typeface()),
      interface_options_(interface_fonts_.options()),
      background_(blank(1, 1)),
      frame_(blank(1, 1)),
      scale_(scale),
      ui_scale_(ui_scale),
      skin_(look.skin),
      look_(std::move(look)) {}

Renderer Renderer::with_skin(skin::Skin skin, double scale, double ui_scale) {
  return with_skin(skin, scale, ui_scale, art::Lettering{});
}

Renderer Renderer::with_skin(skin::Skin skin, double scale, double ui_scale, art::Lettering lettering) {
  Renderer r(fonts::Fonts::built_in(), look::Look::of(skin), scale, ui_scale);
  r.lettering_ = lettering;
  r.arrangement_ = arrangement::Arrangement::official();
  r.make_pixmaps();
  r.draw_background();
  return r;
}

// Reads scale_ and arrangement_, so both must be current. The contents are blank until the
// background is drawn and the next whole frame is composed.
void Renderer::make_pixmaps() {
  const auto [w, h] = size_at_height(scale_, arrangement_->height);
  background_ = blank(w, h);
  // Made blank rather than copied: reading the untouched new background
  // would map the kernel's shared zero page under it, and each of its pages
  // would then be copied again, with a flush of every thread's TLB, when it
  // is first drawn on.
  frame_ = blank(w, h);
}

void Renderer::draw_background() {
  // The spare was drawn for the settings before this change; kept, flip_macros could swap it back
  // in.
  spare_.reset();
  draw_this_background();
}

// Swaps between two backgrounds, one with macros and one without. The first flip draws the new one
// and keeps the old as the spare; flipping back then only exchanges them, as long as the sizes
// match.
void Renderer::flip_macros(bool on) {
  std::optional<Pixmap> taken = std::exchange(spare_, std::nullopt);
  Pixmap old = std::exchange(background_, blank(frame_.width(), frame_.height()));
  // Makes a new arrangement rather than altering the old one, which holders of the shared pointer
  // may still be reading.
  arrangement_ = std::make_shared<const arrangement::Arrangement>(arrangement_->with_macros(on));
  if (taken && taken->width() == old.width() && taken->height() == old.height()) {
    background_ = std::move(*taken);
  } else {
    draw_this_background();
  }
  spare_ = std::move(old);
  // The two states give different numbers of layers, so old slots would no longer line up by
  // index.
  slots_.clear();
  previous_.reset();
}

// The order is the drawing order, later layers over earlier ones. Controls come first so that
// control i is also slot i, which the reuse below depends on.
std::vector<art::Layer> Renderer::layers(const Scene& scene) {
  const arrangement::Arrangement& layout = *arrangement_;
  const bool worn = skin_ == skin::Skin::Worn;
  const auto control_art = [worn](const controls::Control& c, double value) {
    return worn ? art::control_worn(c, value) : art::control(c, value);
  };
  std::vector<art::Layer> list;
  list.reserve(controls::COUNT + 12 + 1 + 7 + 6);

  const std::size_t count = std::min(layout.controls.size(), controls::COUNT);
  // Found in a pass of its own because "vcf_mode" may come before "vcf_bandpass" in the layout.
  bool bandpass = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (layout.controls[i].param == "vcf_bandpass" && scene.values[i] >= 0.5) bandpass = true;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const controls::Control& c = layout.controls[i];
    const double value = scene.values[i];
    // Copies the layer from the slot instead of building its art again. This compares with the
    // previous frame's values, so previous_ must not yet hold the new scene. A NaN value never
    // matches and is built anew.
    if (previous_ && previous_->values[i] == value && i < slots_.size() && slots_[i].layer) {
      list.push_back(*slots_[i].layer);
    } else {
      list.push_back(control_art(c, value));
    }
    // Set on reused layers too: the copy carries the last frame's opacity, while this one depends
    // on another control's value.
    if (c.param == "vcf_mode") list.back().opacity = bandpass ? std::optional(0.35) : std::nullopt;
  }

  // Layer anchors are in face pixels, so the move is converted: 10 units to the right at 3.8
  // pixels a unit shifts them by 38.
  const Point shift{(layout.quality.x - QUALITY_AT.x) * PIXELS_PER_UNIT,
                    (layout.quality.y - QUALITY_AT.y) * PIXELS_PER_UNIT};
  const bool moved = layout.quality != QUALITY_AT;
  for (art::Layer& layer : ultra::scaled_layers(scene.opening, worn)) {
    if (moved) layer.at = {layer.at.x + shift.x, layer.at.y + shift.y};
    list.push_back(std::move(layer));
  }

  list.push_back(art::gate_at(layout.gate, scene.gate));

  if (scene.macros) {
    for (std::size_t k = 0; k < sources::MACROS; ++k) {
      list.push_back(control_art(sources::macro_control(k, layout.midi), (*scene.macros)[k]));
    }
    list.push_back(sources::macro_jacks_layer(scene.lamps, layout.midi));
  } else {
    list.push_back(art::midi_bar_at(layout.midi, art::Bar::PitchBend, scene.bars[0]));
    list.push_back(art::midi_bar_at(layout.midi, art::Bar::Modulation, scene.bars[1]));
  }

  if (layout.velocity) list.push_back(sources::velocity_layer(*layout.velocity, scene.velocity));
  if (scene.ring && *scene.ring < layout.controls.size()) list.push_back(learn::ring(layout.controls[*scene.ring]));
  // The renderer's own texts, in the interface typeface.
  const fonts::Fonts& ui = interface_fonts_;
  // The flag makes options_for choose the interface typeface when the layer is rasterised.
  const auto own = [](art::Layer layer) {
    layer.interface = true;
    return layer;
  };
  if (scene.tip) list.push_back(own(art::tip(ui, scene.tip->text, {scene.tip->x, scene.tip->y}, text_size())));
  if (scene.value_field) list.push_back(own(scene.value_field->layer_in(ui, layout.height)));
  if (scene.note) {
    // The note's layer is rebuilt only when the note differs; a change of look or lettering drops
    // it.
    if (!note_ || !(note_->first == *scene.note)) note_.emplace(*scene.note, own(learn::note(ui, *scene.note)));
    list.push_back(note_->second);
  }
  if (scene.menu) list.push_back(own(learn::menu(ui, *scene.menu)));
  return list;
}

bool Renderer::render(const Scene& scene) {
  damage_.clear();
  if (previous_ && *previous_ == scene) return false;
  // Must come before full is read and the layers are built, since a flip replaces the arrangement
  // and resets previous_.
  if (scene.macros.has_value() != arrangement_->macros) flip_macros(scene.macros.has_value());
  const bool full = !previous_;
  std::vector<art::Layer> list = layers(scene);
  previous_ = scene;

  // After a reset the slots are empty while the list holds at least the gate layer, so a whole
  // frame always counts as changed.
  bool changed = slots_.size() != list.size();
  std::vector<Damage> damage;
  // Slots beyond the new list are about to go, so the area they covered must be rebuilt without
  // them.
  for (std::size_t i = list.size(); i < slots_.size(); ++i) {
    if (slots_[i].pixmap) add_damage(damage, rect_of(slots_[i]));
  }
  slots_.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    Slot& slot = slots_[i];
    art::Layer& layer = list[i];
    if (slot.layer && *slot.layer == layer) continue;
    // Marks the old place before the slot is overwritten, and the new place is marked below;
    // without the first, a moved layer would leave its old pixels behind.
    if (slot.pixmap) add_damage(damage, rect_of(slot));
    bool opacity_only = false;
    if (slot.layer) {
      // The slot's layer is replaced below, so it may take the new opacity
      // for the comparison.
      slot.layer->opacity = layer.opacity;
      opacity_only = *slot.layer == layer;
    }
    if (!opacity_only) {
      Raster raster = render_layer(layer);
      slot.x = raster.x;
      slot.y = raster.y;
      slot.pixmap = std::move(raster.pixmap);
    }
    if (slot.pixmap) add_damage(damage, rect_of(slot));
    slot.layer = std::move(layer);
    // Runs after the pixmap and layer are in place, because it fades the slot's current pixels.
    slot.opacity(slot.layer->opacity);
    changed = true;
  }

  if (full) {
    damage_.assign(1, Damage{0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(frame_.width(), INT32_MAX)),
                             static_cast<std::int32_t>(std::min<std::uint32_t>(frame_.height(), INT32_MAX))});
  } else {
    damage_ = std::move(damage);
  }
  if (changed) {
    for (const Damage& d : damage_) recompose(d);
  }
  // Can be true with an empty damage list, when the changed layers had no pixels before or after.
  return changed;
}

void Renderer::recompose(Damage rect) {
  const auto w = static_cast<std::int64_t>(frame_.width());
  const auto h = static_cast<std::int64_t>(frame_.height());
  const std::int64_t left = std::clamp<std::int64_t>(rect.left, 0, w);
  const std::int64_t right = std::clamp<std::int64_t>(rect.right, 0, w);
  const std::int64_t top = std::clamp<std::int64_t>(rect.top, 0, h);
  const std::int64_t bottom = std::clamp<std::int64_t>(rect.bottom, 0, h);
  if (right <= left || bottom <= top) return;
  // Built in place: the background's rows, then every slot's part inside
  // the rectangle blended over them row by row.
  const auto x0 = static_cast<std::uint32_t>(left), y0 = static_cast<std::uint32_t>(top);
  // Starting from the background erases what was there. Blending onto the old frame would apply
  // translucent pixels twice, which is also why all slots are blended again and not just the
  // changed ones.
  copy_rows(background_, x0, y0, frame_, x0, y0, static_cast<std::uint32_t>(right - left),
            static_cast<std::uint32_t>(bottom - top));
  for (const Slot& slot : slots_) {
    if (!slot.visible()) continue;
    const Pixmap& drawn = *slot.drawn();
    const std::int64_t sl = std::max<std::int64_t>(slot.x, left), st = std::max<std::int64_t>(slot.y, top);
    const std::int64_t sr = std::min<std::int64_t>(std::int64_t{slot.x} + drawn.width(), right);
    const std::int64_t sb = std::min<std::int64_t>(std::int64_t{slot.y} + drawn.height(), bottom);
    if (sr <= sl || sb <= st) continue;
    const auto count = static_cast<std::uint32_t>(sr - sl);
    // Skips the part of the slot left of the rectangle: with slot.x = -5 and left = 0, blending
    // starts at the slot's column 5.
    const auto column = static_cast<std::uint32_t>(sl - slot.x);
    for (std::int64_t y = st; y < sb; ++y) {
      put_row(frame_.row(static_cast<std::uint32_t>(y)) + sl, drawn.row(static_cast<std::uint32_t>(y - slot.y)) + column,
              count);
    }
  }
}

// The painter gets the whole frame, but only rect is reported and restored first, so its drawing
// should stay inside. The next render clears the damage list.
void Renderer::paint_over(Damage rect, const std::function<void(Pixmap&)>& painter) {
  recompose(rect);
  painter(frame_);
  damage_.push_back(rect);
}

void Renderer::rescale(double scale, double ui_scale) {
  if (scale == scale_ && ui_scale == ui_scale_) return;
  scale_ = scale;
  ui_scale_ = ui_scale;
  // Reads the scale just stored, so it follows the assignments. The caches dropped below hold
  // pixels or places made for the old scale.
  make_pixmaps();
  slots_.clear();
  previous_.reset();
  if (pictures_) pictures_->forget_scale();
  placed_.clear();
  fixed_.clear();
  unprinted_.reset();
  draw_background();
}

void Renderer::set_look(const look::Look& look) {
  if (look_.eq(look)) return;
  fonts_ = look.typeface();
  options_ = fonts_.options();
  interface_fonts_ = look.interface_typeface();
  interface_options_ = interface_fonts_.options();
  note_.reset();
  // Stored before the arrangement is taken from it and the pixmaps are sized. If this
  // arrangement's macro state differs from the next scene's, render flips it then.
  look_ = look.clone();
  skin_ = look_.skin;
  arrangement_ = look_.arrangement;
  make_pixmaps();
  pictures_.reset();
  placed_.clear();
  fixed_.clear();
  unprinted_.reset();
  slots_.clear();
  previous_.reset();
  draw_background();
}

// The scale and layout stay, so the pixmaps keep their size and the placed pictures, overlays and
// unprinted face are kept.
void Renderer::set_lettering(art::Lettering lettering) {
  if (lettering == lettering_) return;
  lettering_ = lettering;
  slots_.clear();
  previous_.reset();
  note_.reset();
  draw_background();
}

// Loaded on first use and kept until set_look drops them, so a returned reference must not be held
// across that call.
skin::Pictures& Renderer::pictures() {
  if (!pictures_) pictures_ = skin::Pictures::load_with(*look_.pictures);
  return *pictures_;
}

}  // namespace zl58_panel::render
