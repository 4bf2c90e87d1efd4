/*
 * Tests the warning texts and the rules for sharing the warning line with others. Most checks go
 * through the published helper, which shows the combined text on an otherwise empty snapshot; the
 * test about another's warning keeps one snapshot across calls, because ownership depends on what
 * stands in it. The last test covers set_status on a real AppHandle.
 */
#include "wrenfold_standalone/runtime/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold_standalone::runtime {
namespace {

std::optional<std::string> published(InventoryWarnings& warnings) {
  // A new snapshot for each call has no foreign warning in it, so publish is not held back and the
  // result depends on the stored texts alone.
  Snapshot snapshot;
  warnings.publish(snapshot);
  return snapshot.warning;
}

TEST(InventoryWarnings, UnresponsiveDevicesAreNamedInOneSentence) {
  const struct {
    std::vector<std::string> names;
    std::optional<std::string> text;
  } cases[] = {
      {{}, std::nullopt},
      {{"USB Audio"}, "USB Audio isn't responding."},
      {{"A", "B"}, "A and B aren't responding."},
      {{"A", "B", "C", "D"}, "A, B, C and D aren't responding."},
  };
  for (const auto& c : cases) {
    // A new object per case, so that no text carries over from the case before.
    InventoryWarnings warnings;
    warnings.unresponsive(c.names);
    EXPECT_EQ(published(warnings), c.text) << c.names.size();
  }
}

TEST(InventoryWarnings, PortsGoingToNoneWarnOnceWithTheFormerCount) {
  InventoryWarnings warnings;
  warnings.inventory(0, 0);
  EXPECT_EQ(published(warnings), std::nullopt) << "an empty list at start is no loss";

  const std::string lost = "No MIDI inputs available (previously 3). Reconnect the controller or Refresh.";
  warnings.inventory(3, 0);
  warnings.inventory(0, 3);
  EXPECT_EQ(published(warnings), lost);
  // Still no ports, and a former count of 0: the text with the 3 must stay and not be rewritten.
  warnings.inventory(0, 0);
  EXPECT_EQ(published(warnings), lost);
  warnings.inventory(2, 0);
  EXPECT_EQ(published(warnings), std::nullopt);
  // Fewer ports than before is no loss as long as one is left.
  warnings.inventory(1, 2);
  EXPECT_EQ(published(warnings), std::nullopt);
}

TEST(InventoryWarnings, AnotherWarningHoldsThemBackUntilItIsCleared) {
  InventoryWarnings warnings;
  warnings.connections(std::vector<std::string>{"MIDI input 'Keys' is unavailable or ambiguous."});
  Snapshot snapshot;
  snapshot.warning = "Session file is too large; original preserved.";
  warnings.publish(snapshot);
  EXPECT_EQ(snapshot.warning, "Session file is too large; original preserved.");
  // Having stood back, the object claims no warning as its own.
  EXPECT_EQ(warnings.published(), std::nullopt);

  // Once the other warning is gone, the held-back text appears without another call to
  // connections.
  snapshot.warning.reset();
  warnings.publish(snapshot);
  EXPECT_EQ(snapshot.warning, "MIDI input 'Keys' is unavailable or ambiguous.");
  // Its own earlier text is replaced, and cleared when nothing is left.
  warnings.connections({});
  // The snapshot still shows the text published last, so it counts as the object's own and may be
  // removed.
  warnings.publish(snapshot);
  EXPECT_EQ(snapshot.warning, std::nullopt);
}

TEST(InventoryWarnings, TextsJoinUnresponsiveThenPortsThenConnections) {
  InventoryWarnings warnings;
  // Set in the reverse of the display order, to show that publish fixes the order and not the
  // calls.
  warnings.connections(std::vector<std::string>{"First failed.", "Second failed."});
  warnings.unresponsive(std::vector<std::string>{"Interface"});
  EXPECT_EQ(published(warnings), "Interface isn't responding. First failed. Second failed.");
  warnings.inventory(0, 1);
  EXPECT_EQ(published(warnings),
            "Interface isn't responding. No MIDI inputs available (previously 1). Reconnect the controller or "
            "Refresh. First failed. Second failed.");
}

TEST(SetStatus, ReplacesPhaseAndErrorAndLeavesTheWarning) {
  AppHandle handle(command_channel().first, std::make_shared<routing::MidiQueue>(), std::make_shared<Metrics>());
  handle.lock_published()->warning = "kept";
  set_status(handle, Phase::Error, "Broken.");
  // Passing no error has to drop "Broken." from the call before.
  set_status(handle, Phase::Running, std::nullopt);
  const Snapshot snapshot = handle.snapshot();
  EXPECT_EQ(snapshot.phase, Phase::Running);
  EXPECT_EQ(snapshot.error, std::nullopt);
  EXPECT_EQ(snapshot.warning, "kept");
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
