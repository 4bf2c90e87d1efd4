/*
 * Runs the poller with its real discovery thread against a fake MIDI library, and once without a
 * thread. Each test requests a listing and then uses next() to poll until an answer or warning
 * comes, since the thread's timing is not fixed. The fake is shared with that thread, which is why
 * some tests take its mutex before touching it.
 */
#include "wrenfold_standalone/listing/midi_poller.h"

#include <gtest/gtest.h>


#include "base/wait_testing.h"
#include "platform/midi/midi_testing.h"

namespace wrenfold_standalone::listing {
namespace {

using namespace std::chrono_literals;
using platform::midi::testing::FakeMidi;
using platform::midi::testing::FakePort;

// Where nothing is meant to stall, a limit that a loaded machine (or a
// sanitizer build) never reaches; where the library is held on purpose, a
// short one.
constexpr auto POLL_QUIET = 10s;
// Kept far below the 10 s that next() waits by default, so the not-responding warning comes while
// the library is still held.
constexpr auto POLL_STALL = 300ms;

// Polls until something comes, at most `bound`.
std::optional<MidiPorts> next(MidiPoller& poller, std::chrono::milliseconds bound = 10s) {
  // Stays empty when the bound passes, which lets a test also check that nothing more is said.
  std::optional<MidiPorts> r;
  (void)base::testing::wait_until(bound, [&] { return (r = poller.poll()).has_value(); });
  return r;
}

std::optional<MidiPorts> names(std::initializer_list<const char*> list) {
  return MidiPorts(std::vector<std::string>(list.begin(), list.end()));
}
std::optional<MidiPorts> failure(std::string_view text) { return MidiPorts(tl::unexpect, std::string(text)); }

TEST(MidiPoller, ListsThePortsOnRequest) {
  auto midi = std::make_shared<FakeMidi>();
  midi->ports = {FakePort{"Keys:in"}, FakePort{"Midi Through:Port-0"}};
  MidiPoller poller(midi, "com.quellmark.brackmoor", POLL_QUIET);
  // No request was made yet, so there is neither an answer nor a time-out to report.
  EXPECT_EQ(poller.poll(), std::nullopt);
  poller.request();
  EXPECT_EQ(next(poller), (names({"Keys:in", "Midi Through:Port-0"})));
  poller.request();
  EXPECT_EQ(next(poller), (names({"Keys:in", "Midi Through:Port-0"})));
  std::lock_guard lock(midi->mutex);
  EXPECT_EQ(midi->clients, 1);  // one client, kept
}

TEST(MidiPoller, NotRespondingIsSaidOnceAndALateAnswerClearsIt) {
  auto midi = std::make_shared<FakeMidi>();
  midi->ports = {FakePort{"Keys:in"}};
  MidiPoller poller(midi, "app", POLL_STALL);
  midi->hold();
  poller.request();
  EXPECT_EQ(next(poller), failure(MIDI_NOT_RESPONDING));
  EXPECT_EQ(next(poller, 100ms), std::nullopt);  // said once
  // pending_ is still set, so this returns without sending; a second queued request would show up
  // as another answer in the last check.
  poller.request();                               // still outstanding: nothing more is asked
  midi->release();
  EXPECT_EQ(next(poller), (names({"Keys:in"})));
  EXPECT_EQ(next(poller, 100ms), std::nullopt);
}

TEST(MidiPoller, PortsChangingBetweenTheCountsAreReported) {
  auto midi = std::make_shared<FakeMidi>();
  midi->ports = {FakePort{"Keys:in"}};
  // Adds a port after the first count only, so the first listing sees 1 before and 2 after, while
  // the second request finds 2 both times.
  midi->after_count = [&midi = *midi](int count) {
    if (count == 0) midi.ports.push_back(FakePort{"Pads:in"});
  };
  MidiPoller poller(midi, "app", POLL_QUIET);
  poller.request();
  EXPECT_EQ(next(poller), failure(MIDI_INVENTORY_CHANGED));
  poller.request();  // the next request tries again
  EXPECT_EQ(next(poller), (names({"Keys:in", "Pads:in"})));
}

TEST(MidiPoller, APortWhoseNameCannotBeReadIsNamedByItsPosition) {
  auto midi = std::make_shared<FakeMidi>();
  // The second port's name fails to read, and its index 1 becomes "input 2" in the text.
  midi->ports = {FakePort{"Keys:in"}, FakePort{"Gone:in", true}};
  MidiPoller poller(midi, "app", POLL_QUIET);
  poller.request();
  EXPECT_EQ(next(poller), failure("Could not read MIDI input 2: No such port"));
}

TEST(MidiPoller, AClientThatCannotBeMadeIsTriedAgain) {
  auto midi = std::make_shared<FakeMidi>();
  midi->client_error = "No such file or directory";
  MidiPoller poller(midi, "app", POLL_QUIET);
  poller.request();
  EXPECT_EQ(next(poller), failure("Could not initialize MIDI: No such file or directory"));
  {
    // The discovery thread reads the fake too, so the error is cleared under the lock.
    std::lock_guard lock(midi->mutex);
    midi->client_error.reset();
  }
  poller.request();
  // An empty list is a successful answer, distinct from the nullopt that means nothing has come.
  EXPECT_EQ(next(poller), names({}));
}

TEST(MidiPoller, AStoppedDiscoveryIsSaidOnce) {
  auto poller = MidiPoller::without_thread(POLL_QUIET);
  poller.request();
  // The disconnected check comes before the time-out check, so this is reported at once despite
  // the 10 s limit.
  EXPECT_EQ(poller.poll(), failure(MIDI_DISCOVERY_STOPPED));
  EXPECT_EQ(poller.poll(), std::nullopt);
}

}  // namespace
}  // namespace wrenfold_standalone::listing
