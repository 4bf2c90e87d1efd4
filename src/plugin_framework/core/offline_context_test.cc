/*
 * Checks the offline context against the fake parameter set: which parameters it lists and agrees
 * to set, how values land on them, and that queued events come out as pushed, with an empty result
 * once none is left.
 */
#include "plugin_framework/core/offline_context.h"

#include <gtest/gtest.h>

#include "plugin_framework/core/fake_params.h"

namespace plugin_framework {
namespace {

TEST(OfflineProcessContextTest, ListsTheSetsParametersAndSetsOnlyThose) {
  auto params = std::make_shared<testing::FakeParams>();
  OfflineProcessContext context(params, 48000.0f);
  EXPECT_EQ(context.sample_rate(), 48000.0f);
  ASSERT_EQ(context.params().size(), 5u);
  EXPECT_EQ(context.params()[1].id, "gain");
  EXPECT_EQ(context.param_set(), params);

  // Set as automation would: the enumeration snaps to its nearest step.
  EXPECT_TRUE(context.set_parameter(params->shape, 0.9f));
  // Three variants have two steps: 0.9 * 2 = 1.8, which rounds to index 2.
  EXPECT_EQ(params->shape.index(), 2u);
  EXPECT_TRUE(context.set_parameter(params->gain, 0.75f));
  // The range is -1..1, so 0.75 gives -1 + 0.75 * 2 = 0.5.
  EXPECT_FLOAT_EQ(params->gain.value(), 0.5f);

  // A parameter of another set is not this context's.
  testing::FakeParams other;
  EXPECT_FALSE(context.set_parameter(other.gain, 0.75f));
  EXPECT_EQ(other.gain.value(), 0.25f);
}

TEST(OfflineProcessContextTest, ReportsTheOfflineModeAndHandsOutQueuedEventsInOrder) {
  auto params = std::make_shared<testing::FakeParams>();
  OfflineProcessContext context(params, 44100.0f);
  EXPECT_EQ(context.process_mode(), ProcessMode::offline);
  EXPECT_EQ(context.transport().sample_rate, 44100.0f);
  EXPECT_FALSE(context.take_standalone_panic().has_value());
  EXPECT_EQ(context.next_event(), std::nullopt);

  const NoteEvent on{NoteEventKind::note_on, 3, 0, 60, 1.0f};
  const NoteEvent off{NoteEventKind::note_off, 3, 0, 62, 0.0f};
  // Both events share frame 3 and the note-off goes in first, so the queue must neither sort by
  // kind or note nor reorder equal frames.
  context.push_event(off);
  context.push_event(on);
  EXPECT_EQ(context.pending(), 2u);
  EXPECT_EQ(context.next_event(), off);
  EXPECT_EQ(context.next_event(), on);
  EXPECT_EQ(context.next_event(), std::nullopt);

  // A change the process makes lands on the set at once.
  ProcessContext& process = context;
  // Frame 7 does not delay the change.
  process.set_parameter_normalized(params->gain, 7, 0.75f);
  EXPECT_FLOAT_EQ(params->gain.value(), 0.5f);
}

}  // namespace
}  // namespace plugin_framework
