// Device and MIDI port discovery on real alsa-lib: the device layer's
// listing over file PCMs in a temporary HOME, and MIDI through the ALSA
// sequencer where the kernel offers one.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/wait_testing.h"
#include "platform/audio/alsa/alsa_testing.h"
#include "platform/audio/alsa/pcm.h"
#include "platform/midi/alsa/sequencer.h"
#include "wrenfold_standalone/listing/lister.h"
#include "wrenfold_standalone/listing/midi_poller.h"
#include "wrenfold_standalone/runtime/midi_inputs.h"

namespace wrenfold_standalone::listing {
namespace {

using namespace std::chrono_literals;
using platform::audio::alsa::testing::AsoundrcHome;

// Runs discovery against alsa-lib itself, once for audio devices and twice for MIDI. Where a
// lister or poller is used, request() asks for a listing and poll() is repeated until a result
// comes or time runs out: the outer optional tells whether there is an answer, the inner value
// whether it succeeded. The two sequencer tests exclude each other through has_sequencer(), so a
// given machine skips one of them.
constexpr const char* APP = "com.quellmark.brackmoor";

bool has_sequencer() { return std::filesystem::exists("/dev/snd/seq"); }

TEST(DeviceSource, ListsNullAndTheConfiguredPcmsWithTheirRanges) {
  // Declared first so that the temporary HOME is in place before the host is asked for devices,
  // and outlives the lister.
  AsoundrcHome home;
  Lister lister(std::make_shared<DeviceSource>(platform::audio::alsa::host()));
  lister.request();
  std::optional<base::expected<AudioListing, std::string>> result;
  (void)base::testing::wait_until(30s, [&] { return (result = lister.poll()).has_value(); });
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << result->error();
  const AudioListing& listing = **result;
  EXPECT_EQ(listing.backend, "ALSA");
  EXPECT_EQ(listing.default_output, "default");
  EXPECT_TRUE(listing.unresponsive.empty());
  std::vector<std::string> names;
  for (const auto& info : listing.audio) names.push_back(info.id.name);
  for (const char* name : {"default", "null", "zl58_out", "zl58_in", "zl58_s16"}) {
    // Exactly one, so a name listed twice fails as a missing one does. Further PCMs of the machine
    // are allowed.
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
  for (const auto& info : listing.audio) {
    if (info.id.name != "zl58_out" && info.id.name != "null") continue;
    EXPECT_EQ(info.id.output_channels, 32) << info.id.name;
    EXPECT_EQ(info.id.input_channels, 32) << info.id.name;
    EXPECT_EQ(info.sample_rates, (std::vector<std::uint32_t>{44100, 48000, 88200, 96000, 176400, 192000}));
    EXPECT_EQ(info.default_sample_rate, 48000u);
    EXPECT_EQ(info.output_configs.size(), 32u * 8u);
  }

  devices::Devices published;
  listing.publish_into(published);
  ASSERT_TRUE(published.default_output.has_value());
  EXPECT_EQ(published.default_output->name, "default");
}

TEST(AlsaSequencerDiscovery, WithoutASequencerTheClientFailureIsReported) {
  if (has_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer (/dev/snd/seq)";
  MidiPoller poller(platform::midi::alsa::library(), APP);
  poller.request();
  std::optional<MidiPorts> result;
  (void)base::testing::wait_until(10s, [&] { return (result = poller.poll()).has_value(); });
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  // The tail is the system's text for ENOENT, which fits the missing device node.
  EXPECT_EQ(result->error(), "Could not initialize MIDI: No such file or directory");
}

TEST(AlsaSequencerDiscovery, AControllersNotesReachTheQueueUnderItsSource) {
  if (!has_sequencer()) GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
  // A client of our own stands for a controller.
  snd_seq_t* keys = nullptr;
  ASSERT_EQ(snd_seq_open(&keys, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
  snd_seq_set_client_name(keys, "ZL58 Test Keys");
  // Both capabilities are needed for another client to subscribe to this port and receive what it
  // sends.
  const int port = snd_seq_create_simple_port(keys, "keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  ASSERT_GE(port, 0);

  auto library = platform::midi::alsa::library();
  MidiDiscovery discovery(library, APP);
  auto ports = discovery.poll();
  ASSERT_TRUE(ports.has_value()) << ports.error();
  // A port is listed as client name, colon, port name: "ZL58 Test Keys" and "keys" give this
  // string.
  ASSERT_EQ(std::count(ports->begin(), ports->end(), "ZL58 Test Keys:keys"), 1);

  AppHandle handle(command_channel().first, std::make_shared<routing::MidiQueue>(), std::make_shared<runtime::Metrics>());
  handle.lock_published()->devices.midi_inputs = *ports;
  Config config = Config::initial();
  config.midi_inputs = {"ZL58 Test Keys:keys"};
  auto [bindings, errors] = runtime::connect_midi(*library, config, APP, handle);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(bindings.size(), 1u);

  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_source(&ev, port);
  // Addressed to the port's subscribers and not to a fixed client, so the note arrives only if
  // connect_midi has really subscribed. Direct delivery skips the sequencer's queues, and the
  // direct output call below needs no drain.
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  snd_seq_ev_set_noteon(&ev, 0, 60, 100);
  ASSERT_GE(snd_seq_event_output_direct(keys, &ev), 0);

  // Kept outside the lambda so that the last pop survives the wait; if no event comes in time, the
  // comparison below fails instead of hanging.
  routing::Popped popped;
  (void)base::testing::wait_until(10s, [&] {
    popped = handle.midi()->pop_raw();
    return popped.kind == routing::Popped::Kind::EVENT;
  });
  // 0x90 is the note-on status for channel 0, followed by the key 60 and velocity 100 sent above.
  EXPECT_EQ(popped.event, (MidiEvent{1, 0x90, 60, 100, 3}));
  // Lets go of the connection while the port it listens to still exists.
  bindings.clear();
  snd_seq_close(keys);
}

}  // namespace
}  // namespace wrenfold_standalone::listing
