// For tests: the editor's window-thread state opened headless over a
// recording GUI context (the host's stand-in), with a temporary shared data
// folder and a clock that moves only when the test says; and for the agent
// methods, with HOME and the agent folder in the temporary folder too, a
// fixed usable screen area, and calls made as the dispatcher makes them.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "zl58_panel/core/arrangement_text.h"
#include "zl58_panel/core/look_testing.h"
#include "zl58_plugin/core/agent/agent.h"
#include "zl58_plugin/editor/editing.h"
#include "zl58_plugin/core/presets/presets_testing.h"

namespace zl58_plugin::editor::testing {

using nlohmann::ordered_json;

// A clock that moves only when told.
struct TestClock {
  std::shared_ptr<Instant> at = std::make_shared<Instant>(std::chrono::steady_clock::now());
  Clock clock() const {
    return [at = at] { return *at; };
  }
  void advance(std::chrono::nanoseconds by) const { *at += by; }
  void set(Instant instant) const { *at = instant; }
  Instant now() const { return *at; }
};

// Puts an environment variable back as it was when the value was made (or
// takes it away) when the value goes.
class KeptEnv {
 public:
  explicit KeptEnv(const char* name) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
  }
  ~KeptEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  KeptEnv(const KeptEnv&) = delete;
  KeptEnv& operator=(const KeptEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets an environment variable for the life of the value, then puts back
// what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : kept_(name) { setenv(name, value.c_str(), 1); }

 private:
  KeptEnv kept_;
};

class Headless : public ::testing::Test {
 protected:
  // No X server either: what the editor asks of the desktop (the usable
  // screen that the SIZE menu offers sizes for, ...) would otherwise come
  // from whatever server DISPLAY names, another test program's among them.
  void SetUp() override {
    setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1);
    unsetenv("DISPLAY");
  }
  void TearDown() override { unsetenv("QUELLMARK_SHARED"); }

  // At `width` logical pixels and scale 1.
  Editing open(std::uint32_t width = 750) {
    return Editing(Opening{gui_, params_, meters_, presets::library::Library::shared(), width, width, 1.0, nullptr});
  }
  void settings(std::string_view text) { dir_.write("Brackmoor/settings.toml", text); }

  base::TempDir dir_;
  std::shared_ptr<presets::testing::GestureRecorder> gui_ = std::make_shared<presets::testing::GestureRecorder>();
  std::shared_ptr<params::Zl58Params> params_ = std::make_shared<params::Zl58Params>();
  std::shared_ptr<Meters> meters_ = std::make_shared<Meters>();
  KeptEnv display_{"DISPLAY"};
};

class AgentTest : public ::testing::Test {
 protected:
  ~AgentTest() override {
    editing_.reset();
    zl58_plugin::agent::force(false);
  }

  // Opens the editor's state, as the standalone application's when told.
  Editing& open(bool standalone = false) {
    editing_.reset();
    gui_->api = standalone ? plugin_framework::PluginApi::standalone : plugin_framework::PluginApi::clap;
    editing_ = std::make_unique<Editing>(
        Opening{gui_, params_, meters_, presets::library::Library::shared(), 1100, 1100, 1.0, nullptr});
    editing_->clock = clock_.clock();
    editing_->usable = [this](std::optional<double>) { return area_; };
    return *editing_;
  }
  Editing& editing() { return editing_ ? *editing_ : open(); }

  // One call through the dispatcher; `params` is JSON text.
  agent::Outcome call(std::string_view method, std::string_view params = "{}") {
    return editing().agent_call(method, ordered_json::parse(params));
  }
  // A call that must succeed: its result.
  ordered_json ok(std::string_view method, std::string_view params = "{}") {
    agent::Outcome outcome = call(method, params);
    EXPECT_TRUE(outcome.has_value()) << method << " " << params << ": "
                                     << (outcome ? std::string() : outcome.error().to_json().dump());
    return outcome ? std::move(*outcome) : ordered_json();
  }
  // A call that must fail: its error.
  zl58_plugin::agent::ApiError fails(std::string_view method, std::string_view params = "{}") {
    agent::Outcome outcome = call(method, params);
    EXPECT_FALSE(outcome.has_value()) << method << " " << params << ": " << (outcome ? outcome->dump() : "");
    return outcome ? zl58_plugin::agent::ApiError(0, "") : std::move(outcome.error());
  }

  std::filesystem::path shared() const { return dir_.path() / "shared"; }
  std::filesystem::path agent_dir() const { return dir_.path() / "agents"; }
  std::filesystem::path settings_file() const { return shared() / "Brackmoor" / "settings.toml"; }

  base::TempDir dir_;
  ScopedEnv shared_env_{"QUELLMARK_SHARED", (dir_.path() / "shared").string()};
  ScopedEnv home_env_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv agents_env_{"ZL58_AGENT_DIR", (dir_.path() / "agents").string()};
  std::shared_ptr<presets::testing::GestureRecorder> gui_ = std::make_shared<presets::testing::GestureRecorder>();
  std::shared_ptr<params::Zl58Params> params_ = std::make_shared<params::Zl58Params>();
  std::shared_ptr<Meters> meters_ = std::make_shared<Meters>();
  std::optional<screen::Area> area_ = screen::Area{1920.0, 1040.0};
  TestClock clock_;
  std::unique_ptr<Editing> editing_;
};

// How the scripted host answers `request_resize`.
enum class Host { AGREES, REFUSES, LATER };

// The texts of the open menu's rows; none without one.
inline std::vector<std::string> menu_rows(const Editing& editing) {
  std::vector<std::string> out;
  if (!editing.learning.open) return out;
  for (const auto& row : editing.learning.open->menu.rows) out.push_back(row.text);
  return out;
}

class EditingTest : public Headless {
 protected:
  // On the heap, with `width` as the saved width too.
  std::unique_ptr<Editing> open(std::uint32_t width = 750) {
    params_->editor_width->store(width);
    return std::make_unique<Editing>(
        Opening{gui_, params_, meters_, presets::library::Library::shared(), width, width, 1.0, nullptr});
  }

  void host(Host answer) {
    gui_->accepts_resize = answer != Host::REFUSES;
    gui_->answer_follows = answer == Host::LATER;
  }
  // The host's late answer to the newest open request, as the editor object
  // passes it on.
  void answer(bool accepted) {
    const auto requested = params_->resizing->requested();
    ASSERT_TRUE(requested.has_value());
    params_->resizing->answer(requested->id, accepted);
  }
  // What the frame loop does about the size before it composes a frame.
  static void frame(Editing& editing) {
    editing.reconcile_resize();
    editing.follow_panel();
  }

  std::filesystem::path settings_path() const { return dir_.path() / "Brackmoor" / "settings.toml"; }
  std::filesystem::path skins() const { return dir_.path() / "Skins"; }

  // A usable pack in Skins/`folder`; `panel_height` (face units) gives it a
  // layout of its own with that face height.
  void pack(const std::string& folder, std::string_view id, std::string_view base = "drawn",
            std::optional<double> panel_height = std::nullopt) {
    using zl58_panel::look::testing::manifest;
    if (!panel_height) {
      zl58_panel::look::testing::write_pack(
          dir_, "Skins/" + folder, {{"skin.toml", manifest(fmt::format("base = \"{}\"", base), id)}});
      return;
    }
    const std::string layout = std::string(zl58_panel::arrangement::official_text()) +
                               fmt::format("\n[panel]\nheight = {}\n", *panel_height);
    zl58_panel::look::testing::write_pack(
        dir_, "Skins/" + folder,
        {{"skin.toml", manifest(fmt::format("base = \"{}\"\nlayout = \"layout.toml\"", base), id)},
         {"layout.toml", layout}});
  }
};

}  // namespace zl58_plugin::editor::testing
