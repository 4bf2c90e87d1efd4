/*
 * Ties the shared update check to this product's own values and rewords its notice for the preset
 * drawer. `update` builds the check from `app`, and `drawn` turns a scene into the drawer's form,
 * adding the build id to the version text and shortening one button label. The short overloads
 * pass in `app()` and `BUILD_ID`, so the long ones can run on other values.
 */
#include "zl58_plugin/editor/update.h"

#include <fmt/format.h>

#include "zl58_plugin/core/plugin_info.h"

namespace zl58_plugin::update {

namespace {

// Set by the build (CMake cache settings and the source revision at
// configure time).
constexpr std::string_view REPOSITORY = ZL58_UPDATE_REPOSITORY;
constexpr std::string_view RELEASES_API = ZL58_UPDATE_API;
constexpr std::string_view SITE = ZL58_UPDATE_SITE;
constexpr std::string_view BUILD_ID = ZL58_BUILD_ID;

}  // namespace

const wrenfold_update::App& app() {
  static const wrenfold_update::App product{"Brackmoor", VERSION, REPOSITORY, RELEASES_API, SITE};
  return product;
}

wrenfold_update::Update update() { return wrenfold_update::Update::make(app()); }

std::string shown_for(std::string_view version, std::string_view build) {
  if (build.empty()) return std::string(version);
  std::string upper(build);
  for (char& c : upper) {
    // Plain ASCII arithmetic, independent of the locale; digits pass through, so "1a2b" becomes
    // "1A2B".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return fmt::format("{} · BUILD {}", version, upper);
}

std::string shown_for(std::string_view version) { return shown_for(version, BUILD_ID); }

zl58_panel::presets::UpdateScene drawn(const wrenfold_update::Scene& scene, const wrenfold_update::App& app,
                                       std::string_view build) {
  zl58_panel::presets::UpdateScene out;
  // An exact match is needed: "0.1.2 IS UP TO DATE" passes unchanged, without a build id.
  out.text = scene.text == fmt::format("{} {}", app.name, app.version)
                 ? fmt::format("{} {}", app.name, shown_for(app.version, build))
                 : scene.text;
  out.button = scene.button == "CHECK FOR UPDATES" ? std::string("UPDATES") : scene.button;
  // The cast needs both Tone enumerations to keep the same numeric values.
  out.tone = static_cast<zl58_panel::presets::Tone>(scene.tone);
  return out;
}

zl58_panel::presets::UpdateScene drawn(const wrenfold_update::Scene& scene) { return drawn(scene, app(), BUILD_ID); }

}  // namespace zl58_plugin::update
