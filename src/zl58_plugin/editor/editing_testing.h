// For tests: the editor's window-thread state opened headless over a
// recording GUI context, with a temporary shared data folder, and a clock
// that moves only when the test says.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "base/temp_dir.h"
#include "zl58_plugin/editor/editing.h"
#include "zl58_plugin/presets/presets_testing.h"

namespace zl58_plugin::editor::testing {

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

class Headless : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QUELLMARK_SHARED", dir_.path().c_str(), 1); }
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
};

}  // namespace zl58_plugin::editor::testing
