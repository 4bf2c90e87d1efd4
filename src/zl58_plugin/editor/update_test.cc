/*
 * Checks the product's update values and the wording of its notice in the drawer. The first test
 * reads the values this build was configured with, while the other two pass explicit versions and
 * build ids, so their expected strings hold for any build.
 */
#include "zl58_plugin/editor/update.h"

#include <gtest/gtest.h>

#include "zl58_plugin/core/plugin_info.h"

namespace zl58_plugin::update {
namespace {

using wrenfold_update::Scene;
using wrenfold_update::Tone;
using zl58_panel::presets::UpdateScene;
namespace panel = zl58_panel::presets;

TEST(ProductUpdate, ChecksThisBuild) {
  EXPECT_EQ(app().name, "Brackmoor");
  EXPECT_EQ(app().version, std::string_view(zl58_plugin::VERSION));
  EXPECT_TRUE(app().repository.starts_with("https://"));
  EXPECT_TRUE(app().latest().starts_with("https://"));
  EXPECT_TRUE(app().latest().ends_with("/releases/latest"));
  auto check = update();
  // No check has been started yet, so the scene holds the bare name and version, the text that
  // `drawn` looks for.
  EXPECT_EQ(check.scene().text, fmt::format("Brackmoor {}", zl58_plugin::VERSION));
}

TEST(ProductUpdate, ShownForAddsTheBuildInCapitals) {
  EXPECT_EQ(shown_for("0.1.2", ""), "0.1.2");
  EXPECT_EQ(shown_for("0.1.2", "1a2b3c4d"), "0.1.2 · BUILD 1A2B3C4D");
}

TEST(ProductUpdate, DrawnPerState) {
  // A fixed app keeps the table independent of the real version; the idle text has to equal this
  // name and version for the build id to be added.
  const wrenfold_update::App app{"Brackmoor", "0.1.2", "https://code.example/b/z", "https://api.code.example",
                                 "https://code.example/"};
  // The rows cover the Plain, Good and Bad tones, which pins the numeric cast between the two
  // enumerations. "UP TO DATE" comes with a build id to show that it stays out of other texts.
  const struct {
    Scene scene;
    std::string_view build;
    UpdateScene want;
  } cases[] = {
      {{"Brackmoor 0.1.2", "CHECK FOR UPDATES", Tone::Plain}, "", {"Brackmoor 0.1.2", panel::Tone::PLAIN, "UPDATES"}},
      {{"Brackmoor 0.1.2", "CHECK FOR UPDATES", Tone::Plain},
       "abc123",
       {"Brackmoor 0.1.2 · BUILD ABC123", panel::Tone::PLAIN, "UPDATES"}},
      {{"Brackmoor 0.1.2", "CHECKING…", Tone::Plain}, "", {"Brackmoor 0.1.2", panel::Tone::PLAIN, "CHECKING…"}},
      {{"0.1.2 IS UP TO DATE", "CHECK FOR UPDATES", Tone::Plain},
       "abc123",
       {"0.1.2 IS UP TO DATE", panel::Tone::PLAIN, "UPDATES"}},
      {{"0.1.3 IS OUT (THIS IS 0.1.2)", "DOWNLOAD", Tone::Good},
       "",
       {"0.1.3 IS OUT (THIS IS 0.1.2)", panel::Tone::GOOD, "DOWNLOAD"}},
      {{"COULD NOT CHECK", "RELEASES PAGE", Tone::Bad}, "", {"COULD NOT CHECK", panel::Tone::BAD, "RELEASES PAGE"}},
      {{"NO BROWSER WOULD OPEN", "DOWNLOAD", Tone::Bad}, "", {"NO BROWSER WOULD OPEN", panel::Tone::BAD, "DOWNLOAD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(drawn(c.scene, app, c.build), c.want) << c.scene.text;
}

}  // namespace
}  // namespace zl58_plugin::update
