/*
 * Builds the window thread's editor state, keeps its size and look in step with the host and the
 * settings, and sends control changes as gestures. Construction has two stages: the settings are
 * loaded and the strip is begun on a helper thread, then the constructor builds the rest and
 * collects the strip. A resize is saved before the host is asked and undone on refusal, and a
 * change of size or lettering drops the lower area's composite so that the next frame makes it
 * again. Destruction closes learning and open gestures first.
 */
#include "zl58_plugin/editor/editing.h"

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "zl58_panel/core/controls.h"
#include "zl58_panel/core/presets/drop.h"
#include "zl58_plugin/editor/update.h"

namespace zl58_plugin::editor {

// Gives the print and the text factor for a lettering setting. An index outside 0 to 3, as a
// settings file might hold, counts as the plain size.
zl58_panel::art::Lettering lettering_of(std::size_t index) {
  switch (index) {
    case 0: return {1.0, 1.0};
    case 1: return {1.1, 1.25};
    case 2: return {1.2, 1.25};
    case 3: return {1.3, 1.25};
    default: return {1.0, 1.0};
  }
}

// True before the first present, true for each frame until full_repaint_due has passed, and after
// that once FULL_REPAINT has gone by since the last present.
bool repaint_due(Instant now, std::optional<Instant> last_present, std::optional<Instant> full_repaint_due) {
  if (!last_present) return true;
  if (full_repaint_due && now < *full_repaint_due) return true;
  // A clock that seems to run backwards counts as no time passed.
  const auto since = now > *last_present ? now - *last_present : Instant::duration::zero();
  return since >= FULL_REPAINT;
}

namespace {

std::uint8_t quality_of(const params::Zl58Params& params) {
  return static_cast<std::uint8_t>(params.quality.index());
}

}  // namespace

namespace {

// The worn strip at the opening's scale, lettering and lower area, its
// background drawn.
zl58_panel::strip::StripRenderer opening_strip(double render_scale, double print, bool compact) {
  zl58_panel::strip::StripRenderer strip(render_scale);
  strip.set_skin(true);
  strip.set_print(print);
  strip.set_compact(compact);
  strip.prepare();
  return strip;
}

}  // namespace

// Joining comes first: the helper writes the strip without a lock, so it may be read only once
// that thread has ended. If the helper failed or never started, the strip is made here; its
// compact flag does not matter, as the constructor sets it. Call this once, since the strip is
// moved out.
zl58_panel::strip::StripRenderer Editing::Prepared::take_strip() {
  if (making_strip.joinable()) making_strip.join();
  if (*strip) return std::move(**strip);
  return opening_strip(render_scale, lettering_of(settings.lettering).print, false);
}

Editing::Prepared Editing::prepare(const Opening& o) {
  // The strip lives on the heap so that its address stays the same when Prepared is moved, because
  // the helper thread writes through that address.
  Prepared p{editor::render_scale(o.physical_width), settings::Settings::load(),
             std::make_unique<std::optional<zl58_panel::strip::StripRenderer>>(), {}};
  const double print = lettering_of(p.settings.lettering).print;
  const bool compact = !o.params->lower_tall.load();
  try {
    p.making_strip = std::jthread([strip = p.strip.get(), scale = p.render_scale, print, compact] {
#if defined(__linux__)
      pthread_setname_np(pthread_self(), "zl58-strip");
#endif
      // An exception that left the thread's function would end the whole process, so it is caught
      // here and the empty strip is the sign of failure.
      try {
        strip->emplace(opening_strip(scale, print, compact));
      } catch (...) {
        // Made again on the window thread.
        strip->reset();
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the window thread makes the strip itself.
  }
  // The first frame shows no peak from before the window existed.
  o.meters->take_output();
  const params::Zl58Params& params = *o.params;
  // The renderer does not exist yet, so this first report uses look 0 and the stored face height.
  // The constructor reports again with the real ones.
  params.resizing->opening(resizing::View{0, params.face_height.load(), o.width, params.editor_width->load(),
                                          params.lower_tall.load(), params.editor_panel->load()});
  return p;
}

// The argument prepare(o) is finished before the other constructor starts to move members out of
// o, so it still finds them in place.
Editing::Editing(Opening o) : Editing(o, prepare(o)) {}

// Members are initialised in the order the class declares them, whatever the order here. The
// initialisers that read context, params or settings rely on those being declared earlier, and
// they use the members because o's pointers have been moved away.
Editing::Editing(Opening& o, Prepared b)
    : context(std::move(o.context)),
      params(std::move(o.params)),
      meters(std::move(o.meters)),
      watched(context, *params),
      settings(std::move(b.settings)),
      settings_file(settings::file()),
      usable([](std::optional<double> s) { return screen::usable(s); }),
      standing([] { return workers::audio_thread::standing(); }),
      browse([](const std::string& address) { return wrenfold_update::browse(address); }),
      clock([] { return std::chrono::steady_clock::now(); }),
      // At the settings' lettering at once: its print is drawn once.
      renderer(zl58_panel::render::Renderer::with_skin(zl58_panel::skin::Skin::Worn, b.render_scale, o.scale,
                                                       lettering_of(settings.lettering))),
      strip(b.take_strip()),
      drawer(b.render_scale),
      keyboard(b.render_scale),
      motion(opening::Motion::at(quality_of(*params), 0.0)),
      scale(o.scale),
      width(o.width),
      browser(std::move(o.library)),
      learning(params->pads, params->mod_wheel_code),
      update(update::update()),
      playing(o.notes ? std::move(o.notes) : std::make_shared<midi::local_notes::LocalNotes>()),
      voices_wheel(0.0, clock()),
      render_scale_(b.render_scale) {
  strip.set_skin(true);
  // Entry 0 is the worn look without a pack, which is what shows when the settings name no pack.
  looks.emplace_back(zl58_panel::look::Look::worn(), std::nullopt);
  apply_lettering();
  if (settings.skin_pack) {
    installed = editor::installed();
    apply_look();
  }
  strip.set_compact(!params->lower_tall.load());
  playing.set_standalone(context->plugin_api() == plugin_framework::PluginApi::standalone);
  playing.set_keyboard(settings.keyboard, settings.keyboard_root, settings.typing_root);
  browser.bar.keyboard = settings.keyboard;
  // Sent after the look is applied, so that the view carries the final look and face height.
  params->resizing->opening(resize_view());
  sync_agents();
}

// Open gestures are ended while the context is still there; a host that got a begin without an end
// could treat the parameter as held.
Editing::~Editing() {
  learning.close(*params->midi_map);
  end_gestures();
  if (agents.server) stop_serving();
}

// Looks already shown are reused: an entry matches when both the look and the pack's setting are
// equal, otherwise a copy is added at the end. Entries are not moved here, so an index given out
// earlier keeps its meaning.
void Editing::apply_look() {
  const zl58_panel::look::Look chosen = chosen_look(settings, installed);
  show_look(chosen);
  std::size_t index = 0;
  while (index < looks.size() && !(looks[index].first.eq(chosen) && looks[index].second == settings.skin_pack))
    ++index;
  if (index == looks.size()) looks.emplace_back(chosen.clone(), settings.skin_pack);
  look = index;
}

resizing::View Editing::resize_view() const {
  return resizing::View{look,
                        renderer.arrangement()->height,
                        width,
                        params->editor_width->load(),
                        params->lower_tall.load(),
                        params->editor_panel->load()};
}

// Writes the changed part of the settings. The result is dropped on purpose: without a file, or
// when writing fails, the change still holds in memory for this editor.
void Editing::keep_settings(settings::Changed changed, std::size_t pad) {
  if (settings_file) (void)settings.write_changed_to(*settings_file, changed, pad);
}

void Editing::apply_lettering() {
  const zl58_panel::art::Lettering lettering = lettering_of(settings.lettering);
  renderer.set_lettering(lettering);
  strip.set_print(lettering.print);
  browser.set_lettering(lettering.print, lettering.text);
  // Larger lettering changes how many rows the drawer can show, so the count is taken after the
  // browser has the new lettering.
  learning.set_visible_rows(zl58_panel::presets::drop::midi_rows_shown(browser.drawer));
  strip_picture.reset();
  drawer_offset.reset();
}

// Wheel gestures count as dragging too, because they hold a parameter's gesture open until they
// have been idle long enough.
bool Editing::dragging() const {
  return drag.has_value() || slider.has_value() || grip.has_value() || scroll.has_value() || slider_scroll.has_value();
}

bool Editing::holds_keys() const {
  return dialog.has_value() || typing.has_value() || entry.has_value() || browser.is_open() || learning.holds_keys(*params->midi_map) ||
         playing.holds_keys();
}

// ---- the frame loop

void Editing::apply_grip() {
  // The width is taken out before resizing, so one request is carried out once however many frames
  // follow.
  if (const std::optional<std::uint32_t> asked = std::exchange(pending_width, std::nullopt)) resize(*asked);
}

void Editing::resize(std::uint32_t new_width) {
  // Settles earlier resizes first, which may change width; the comparison after it must see the
  // settled value.
  reconcile_resize();
  if (new_width == width) return;
  // Saved first: the host asks the editor object for the size, which reads
  // it; a refusal puts the old value back.
  const std::uint32_t saved = params->editor_width->exchange(new_width);
  // With 750 stored and 900 asked for, the host already reads 900 during this call. On a refusal
  // 750 is stored again and width was never touched.
  if (ask_resize(new_width)) {
    width = new_width;
    follow = true;
  } else {
    params->editor_width->store(saved);
  }
  // Reached after a refusal as well, so the resize is closed either way with the view that really
  // holds.
  params->resizing->finish(resize_view());
}

// Size and panel are brought up to date before drawing, so the frame is composed for the size the
// window has now.
bool Editing::draw() {
  reconcile_resize();
  follow_panel();
  return draw_at(now());
}

void Editing::measure_when_done() {
  // While dragging, take_moved is not reached, so the mark that something moved survives and the
  // measurement is asked for after release.
  if (dragging() || !watched.take_moved()) return;
  const auto [drive, auto_gain] = watched.drive_and_auto_gain();
  // Asking again for the same sound adds nothing.
  if (auto_gain && drive > 0.0f) params->drive_curve.ask(params->controls());
}

Size Editing::window_size() const { return Size{width, height_at(width)}; }

// ---- sizes

double Editing::face_height() const { return renderer.arrangement()->height; }

bool Editing::expanded() const { return params->lower_tall.load(); }

std::uint32_t Editing::height_at(std::uint32_t w) const { return height_with_face(face_height(), expanded(), w); }

bool Editing::ask_resize(std::uint32_t w) {
  return resizing::ask_resize(*params->resizing, *context, face_height(), expanded(), w);
}

// Takes over a new size: the render scale follows the physical width, and all four renderers must
// get the same one, or their layers would not line up.
void Editing::fit(double new_scale, std::uint32_t new_width, std::uint32_t physical_width) {
  scale = new_scale;
  width = new_width;
  render_scale_ = editor::render_scale(physical_width);
  renderer.rescale(render_scale_, scale);
  strip.rescale(render_scale_);
  drawer.rescale(render_scale_);
  keyboard.rescale(render_scale_);
  // The next frame draws everything anew.
  keyboard_scene.reset();
  strip_picture.reset();
  drawer_offset.reset();
  dialog_frame.reset();
}

// ---- operated controls

std::optional<OperatedParam> Editing::operated(std::size_t control) const {
  if (control >= zl58_panel::controls::COUNT) return std::nullopt;
  const plugin_framework::Param* param = params->param(zl58_panel::controls::TABLE[control].param);
  if (param == nullptr) return std::nullopt;
  const Operated* operations = operated_for(*param);
  if (operations == nullptr) return std::nullopt;
  return OperatedParam{param, operations};
}

// A complete gesture around a single value, so that the host can record it as one change. A
// control that operates nothing is ignored.
void Editing::set_once(std::size_t control, double value) {
  const std::optional<OperatedParam> op = operated(control);
  if (!op) return;
  op->begin(setter());
  op->set(setter(), static_cast<float>(value));
  op->end(setter());
}

// A control that operates nothing reads as 0.0.
double Editing::value_of(std::size_t control) const {
  const std::optional<OperatedParam> op = operated(control);
  return op ? static_cast<double>(op->value()) : 0.0;
}

void Editing::end_scroll() {
  // Emptied before the end is sent, so a second call finds nothing and cannot send a second end.
  const std::optional<Scroll> taken = std::exchange(scroll, std::nullopt);
  if (!taken) return;
  if (const std::optional<OperatedParam> op = operated(taken->control)) op->end(setter());
}

}  // namespace zl58_plugin::editor
