/*
 * Checks the wording against hand-written standings, mostly in tables whose rows each put one rule
 * to the test. Only the names are read from the process's shared groups; counts are changed on a
 * local pair, so these tests leave the shared counts alone. Warnings are compared whole, so a
 * change to a single word of line, detail, hint or advice fails a row.
 */
#include "zl58_plugin/workers/audio_thread.h"

#include <gtest/gtest.h>

namespace zl58_plugin::workers::audio_thread {
namespace {

using zl58_rt::Standing;
using zl58_rt::Why;

// promoted, granted, pending, refused, last
constexpr Standing NONE{};

// warning() spells these names out in its own literals and does not read them from the groups, so
// this test is what notices when a group's name changes.
TEST(AudioThread, GroupsAreNamedAsMessagesNameThem) {
  EXPECT_EQ(process().audio.name, "the audio thread");
  EXPECT_EQ(process().workers.name, "POLY's workers");
}

// The two groups get different changes, so swapping them in standing() or reading one of them
// twice would fail.
TEST(AudioThread, StandingReadsBothGroups) {
  Groups groups;
  groups.audio.promoted.fetch_add(1);
  // left() must both raise the refused count and keep the reason, as the workers' expected
  // standing below shows.
  groups.workers.left(Why::REFUSED);
  const auto [audio, workers] = standing(groups);
  EXPECT_EQ(audio, (Standing{1, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(workers, (Standing{0, 0, 0, 1, Why::REFUSED}));
}

// Rows after the first three mix several states, so they fix the order of the tests in summary().
// With 2 promoted, 1 granted and 3 refused workers, for example, the refusal decides; one pending
// thread in either group then outranks a refusal in the same group or the other.
TEST(AudioThread, SummaryTakesTheFirstMatch) {
  const struct {
    Standing audio, workers;
    std::string_view summary;
  } cases[] = {
      {NONE, NONE, ""},
      {{1, 0, 0, 0, {}}, {4, 0, 0, 0, {}}, " · real-time"},
      {{1, 0, 0, 0, {}}, {3, 1, 0, 0, {}}, " · real-time (RTKit)"},
      {{0, 0, 0, 1, Why::NOT_ASKED}, {4, 1, 0, 0, {}}, " · ordinary priority"},
      {{0, 0, 0, 0, {}}, {2, 1, 0, 3, Why::REFUSED}, " · ordinary priority"},
      {{0, 0, 1, 1, Why::NOT_ASKED}, {4, 0, 0, 0, {}}, " · asking RTKit for real-time priority"},
      {{1, 0, 0, 1, Why::REFUSED}, {0, 0, 2, 0, {}}, " · asking RTKit for real-time priority"},
  };
  for (const auto& c : cases) {
    // Printing the expected text tells which row failed, since the loop goes on after a mismatch.
    EXPECT_EQ(summary(c.audio, c.workers), c.summary) << c.summary;
  }
}

// Covers the two ways to get no warning: no refused thread at all, or a pending request that may
// still change the outcome. The last two rows put the pending thread in each group in turn, so
// that checking only one group would be noticed.
TEST(AudioThread, NothingToSayWithoutARefusalOrWhileRtkitIsAsked) {
  const struct {
    Standing audio, workers;
  } cases[] = {
      {NONE, NONE},
      {{1, 0, 0, 0, {}}, {6, 3, 0, 0, {}}},
      // A reason left from before without a refused thread says nothing.
      {{1, 0, 0, 0, Why::FAILED}, {2, 0, 0, 0, Why::NO_SLOT}},
      // A refusal waits while the other group still waits for RTKit.
      {{0, 0, 0, 1, Why::REFUSED}, {0, 0, 1, 0, {}}},
      {{0, 0, 1, 0, {}}, {0, 0, 0, 2, Why::REFUSED}},
  };
  for (const auto& c : cases) EXPECT_EQ(warning(c.audio, c.workers), std::nullopt);
}

// The rows vary three things: which groups were refused, whether some workers run in real time,
// and which reason is stored. In the NO_SLOT row the workers hold REFUSED, yet the words speak of
// too many threads, because the audio thread's reason comes first; its 1 promoted and 2 refused
// workers read as "2 of POLY's 3 workers".
TEST(AudioThread, WordsNameTheThreadsAndTheDecidingReason) {
  const struct {
    Standing audio, workers;
    Warning words;
  } cases[] = {
      {{0, 0, 0, 1, Why::REFUSED},
       NONE,
       {"AUDIO THREAD NOT REAL-TIME: MAY DROP OUT · RTKIT REFUSED: JOIN THE REALTIME OR AUDIO GROUP, THEN LOG IN AGAIN",
        "The audio thread at ordinary priority (no rtprio allowance; RTKit refused).",
        "NOT REAL-TIME: SEE AUDIO & MIDI…",
        "Join the realtime or audio group (where it has an rtprio limit), then log in again and restart "
        "Brackmoor."}},
      // Some workers made it: counted against all of them.
      {NONE,
       {5, 0, 0, 3, Why::NOT_ASKED},
       {"POLY'S THREADS NOT REAL-TIME: MAY DROP OUT · INSTALL RTKIT OR JOIN THE REALTIME OR AUDIO GROUP, THEN LOG IN "
        "AGAIN",
        "3 of POLY's 8 workers at ordinary priority (no rtprio allowance).",
        "NOT REAL-TIME: SEE AUDIO & MIDI…",
        "Install rtkit, or join the realtime or audio group (where it has an rtprio limit); then log in again and "
        "restart Brackmoor."}},
      {NONE,
       {2, 1, 0, 4, Why::NO_BUS},
       {"POLY'S THREADS NOT REAL-TIME: MAY DROP OUT · INSTALL RTKIT OR JOIN THE REALTIME OR AUDIO GROUP, THEN LOG IN "
        "AGAIN",
        "4 of POLY's 7 workers at ordinary priority (no rtprio allowance; no system bus to ask RTKit on).",
        "NOT REAL-TIME: SEE AUDIO & MIDI…",
        "Install rtkit, or join the realtime or audio group (where it has an rtprio limit); then log in again and "
        "restart Brackmoor."}},
      // None made it: no counts.
      {NONE,
       {0, 0, 0, 6, Why::FAILED},
       {"POLY'S THREADS NOT REAL-TIME: MAY DROP OUT · RTKIT FAILED: JOIN THE REALTIME OR AUDIO GROUP, THEN LOG IN "
        "AGAIN",
        "POLY's workers at ordinary priority (no rtprio allowance; RTKit could not be asked).",
        "NOT REAL-TIME: SEE AUDIO & MIDI…",
        "Join the realtime or audio group (where it has an rtprio limit), then log in again and restart "
        "Brackmoor."}},
      // Both: the audio thread's reason decides.
      {{0, 0, 0, 1, Why::NO_SLOT},
       {1, 0, 0, 2, Why::REFUSED},
       {"AUDIO NOT REAL-TIME: MAY DROP OUT · TOO MANY REAL-TIME THREADS",
        "The audio thread and 2 of POLY's 3 workers at ordinary priority (too many real-time threads).",
        "NOT REAL-TIME: SEE AUDIO & MIDI…", "The log says more."}},
      {{0, 0, 0, 1, Why::NOT_RUNNING},
       {0, 0, 0, 2, Why::REFUSED},
       {"AUDIO NOT REAL-TIME: MAY DROP OUT · INSTALL RTKIT OR JOIN THE REALTIME OR AUDIO GROUP, THEN LOG IN AGAIN",
        "The audio thread and POLY's workers at ordinary priority (no rtprio allowance; RTKit not running).",
        "NOT REAL-TIME: SEE AUDIO & MIDI…",
        "Install rtkit, or join the realtime or audio group (where it has an rtprio limit); then log in again and "
        "restart Brackmoor."}},
      // A refusal without a readable reason counts as reason 1.
      {{0, 0, 0, 1, std::nullopt},
       NONE,
       {"AUDIO THREAD NOT REAL-TIME: MAY DROP OUT · INSTALL RTKIT OR JOIN THE REALTIME OR AUDIO GROUP, THEN LOG IN "
        "AGAIN",
        "The audio thread at ordinary priority (no rtprio allowance).", "NOT REAL-TIME: SEE AUDIO & MIDI…",
        "Install rtkit, or join the realtime or audio group (where it has an rtprio limit); then log in again and "
        "restart Brackmoor."}},
  };
  for (const auto& c : cases) {
    const auto words = warning(c.audio, c.workers);
    // Stops the test before an empty optional is dereferenced below, so the rows after such a
    // failure are not run.
    ASSERT_TRUE(words.has_value()) << c.words.detail;
    EXPECT_EQ(*words, c.words);
  }
}

// The true total is 4294967295 + 1 + 4294967295 = 8589934591. In 32 bits, promoted plus granted
// would already wrap to 0, and the sentence would then lose its counts as if no worker had
// succeeded.
TEST(AudioThread, WorkerTotalDoesNotWrap) {
  const auto words = warning(NONE, {UINT32_MAX, 1, 0, UINT32_MAX, Why::NO_SLOT});
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(words->detail,
            "4294967295 of POLY's 8589934591 workers at ordinary priority (too many real-time threads).");
}

}  // namespace
}  // namespace zl58_plugin::workers::audio_thread
