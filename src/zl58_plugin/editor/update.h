// This product's update check: what is checked (name, version, the
// project's repository and releases service) and how the kit's notice reads
// in the preset drawer.
#pragma once

#include <string>
#include <string_view>

#include "wrenfold_update/update.h"
#include "zl58_panel/core/presets.h"

namespace zl58_plugin::update {

// "Brackmoor", the build's version and the addresses the build was
// configured with.
const wrenfold_update::App& app();

// The editor's update check: curl, the desktop's browser, the steady clock.
wrenfold_update::Update update();

// The version as the drawer shows it: "0.1.2", or "0.1.2 · BUILD 1A2B3C4D"
// when the build carries a source revision id.
std::string shown_for(std::string_view version);
// The same with an explicit build id (empty: none).
std::string shown_for(std::string_view version, std::string_view build);

// The kit's notice as the drawer draws it.
zl58_panel::presets::UpdateScene drawn(const wrenfold_update::Scene& scene);
zl58_panel::presets::UpdateScene drawn(const wrenfold_update::Scene& scene, const wrenfold_update::App& app,
                                       std::string_view build);

}  // namespace zl58_plugin::update
