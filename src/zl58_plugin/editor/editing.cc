#include "zl58_plugin/editor/editing.h"

#include <utility>

#include "zl58_panel/presets/drop.h"
#include "zl58_plugin/update.h"

namespace zl58_plugin::editor {

zl58_panel::art::Lettering lettering_of(std::size_t index) {
  switch (index) {
    case 0: return {1.0, 1.0};
    case 1: return {1.1, 1.25};
    case 2: return {1.2, 1.25};
    case 3: return {1.3, 1.25};
    default: return {1.0, 1.0};
  }
}

namespace {

std::uint8_t quality_of(const params::Zl58Params& params) {
  return static_cast<std::uint8_t>(params.quality.index());
}

}  // namespace

Editing::Prepared Editing::prepare(const Opening& o) {
  Prepared p{editor::render_scale(o.physical_width), settings::Settings::load()};
  // The first frame shows no peak from before the window existed.
  o.meters->take_output();
  const params::Zl58Params& params = *o.params;
  params.resizing->opening(resizing::View{0, params.face_height.load(), o.width, params.editor_width->load(),
                                          params.lower_tall.load(), params.editor_panel->load()});
  return p;
}

Editing::Editing(Opening o) : Editing(o, prepare(o)) {}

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
      renderer(zl58_panel::render::Renderer::with_skin(zl58_panel::skin::Skin::Worn, b.render_scale, o.scale)),
      strip(b.render_scale),
      drawer(b.render_scale),
      keyboard(b.render_scale),
      motion(opening::Motion::at(quality_of(*params), 0.0)),
      scale(o.scale),
      width(o.width),
      browser(std::move(o.library)),
      learning(params->pads, params->mod_wheel_code),
      update(update::update()),
      playing(o.notes ? std::move(o.notes) : std::make_shared<midi::local_notes::LocalNotes>()),
      voices_wheel(0.0, std::chrono::steady_clock::now()),
      render_scale_(b.render_scale) {
  strip.set_skin(true);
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
  params->resizing->opening(resize_view());
  sync_agents();
}

Editing::~Editing() {
  learning.close(*params->midi_map);
  end_gestures();
}

void Editing::apply_look() {
  const zl58_panel::look::Look chosen = chosen_look(settings, installed);
  renderer.set_look(chosen);
  strip.set_look(chosen);
  drawer.set_look(chosen);
  keyboard.set_look(chosen);
  keyboard_scene.reset();
  params->face_height.store(chosen.arrangement->height);
  std::size_t index = 0;
  while (index < looks.size() && !(looks[index].first.eq(chosen) && looks[index].second == settings.skin_pack))
    ++index;
  if (index == looks.size()) looks.emplace_back(chosen.clone(), settings.skin_pack);
  look = index;
  learning.layout = renderer.arrangement();
  strip_picture.reset();
  drawer_offset.reset();
}

resizing::View Editing::resize_view() const {
  return resizing::View{look,
                        renderer.arrangement()->height,
                        width,
                        params->editor_width->load(),
                        params->lower_tall.load(),
                        params->editor_panel->load()};
}

void Editing::keep_settings(settings::Changed changed, std::size_t pad) {
  if (settings_file) (void)settings.write_changed_to(*settings_file, changed, pad);
}

void Editing::apply_lettering() {
  const zl58_panel::art::Lettering lettering = lettering_of(settings.lettering);
  renderer.set_lettering(lettering);
  strip.set_print(lettering.print);
  browser.set_lettering(lettering.print, lettering.text);
  learning.set_visible_rows(zl58_panel::presets::drop::midi_rows_shown(browser.drawer));
  strip_picture.reset();
  drawer_offset.reset();
}

void Editing::sync_agents() {
  const bool wanted = playing.standalone() && settings.agents;
  // Starting the endpoint belongs to the standalone build; the plug-in
  // never wants it.
  if (wanted || !agents.server) return;
  agents.server.reset();
  for (const auto& timed : agents.timed) playing.agent(timed.first, false, 0);
  agents.timed.clear();
}

void Editing::end_gestures() {}

}  // namespace zl58_plugin::editor
