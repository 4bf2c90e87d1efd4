// The whole face at scale 0.25 held against pictures (scripts/goldens
// rewrites them).
#include <gtest/gtest.h>

#include "zl58_panel/render.h"
#include "zl58_panel/render_testing.h"

namespace zl58_panel::render {
namespace {

// WORN with the macros shown, every control at 0.7, a tip, and the ULTRA
// opening at t = 0.7 while sounding.
Scene busy() {
  Scene scene = testing::all_at(0.7);
  scene.macros = std::array{0.7, 0.7, 0.7, 0.7, 0.7, 0.7};
  scene.tip = Tip{"VCF FREQUENCY 0.70", 1844.9, 520.0};
  scene.opening = ultra::Opening{.lo = 0.0, .hi = 0.0, .ultra = 0.7, .level = 0.8, .clock = 2.0, .sounding = true};
  scene.gate = 1.0;
  scene.velocity = 0.7;
  return scene;
}

TEST(FaceGolden, RestingFaces) {
  for (const auto& [skin, name] : {std::pair{skin::Skin::Worn, "face-worn.png"}, {skin::Skin::Drawn, "face-drawn.png"}}) {
    SCOPED_TRACE(name);
    Renderer r = Renderer::with_skin(skin, 0.25, 1.0);
    ASSERT_TRUE(r.render(Scene{}));
    ASSERT_EQ(r.width(), 751u);
    ASSERT_EQ(r.height(), 638u);
    testing::expect_golden_near(name, r.frame());
  }
}

TEST(FaceGolden, BusyWornFace) {
  Renderer r = Renderer::with_skin(skin::Skin::Worn, 0.25, 1.0);
  ASSERT_TRUE(r.render(busy()));
  testing::expect_golden_near("face-busy.png", r.frame());
}

}  // namespace
}  // namespace zl58_panel::render
