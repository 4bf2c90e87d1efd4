/*
 * Checks the decoding of hand-built sequencer events into MIDI bytes, and the opening of a client
 * with or without the sequencer device. The decoding tests need no ALSA device, because the events
 * are plain structs filled by the helpers and passed straight to the decoder.
 */
#include "platform/midi/alsa/sequencer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace platform::midi::alsa {
namespace {

// Value-initialised, so fields a case does not set are zero rather than leftover stack contents.
snd_seq_event_t event_of(snd_seq_event_type_t type) {
  snd_seq_event_t event{};
  event.type = type;
  return event;
}

snd_seq_event_t note(snd_seq_event_type_t type, int channel, int key, int velocity) {
  snd_seq_event_t event = event_of(type);
  event.data.note.channel = static_cast<unsigned char>(channel);
  event.data.note.note = static_cast<unsigned char>(key);
  event.data.note.velocity = static_cast<unsigned char>(velocity);
  return event;
}

// Also serves messages without a parameter, such as pitch bend, whose cases pass 0 for `param`.
snd_seq_event_t control(snd_seq_event_type_t type, int channel, unsigned param, int value) {
  snd_seq_event_t event = event_of(type);
  event.data.control.channel = static_cast<unsigned char>(channel);
  event.data.control.param = param;
  event.data.control.value = value;
  return event;
}

// Cuts the array to the returned length, so a comparison checks length and contents together; a
// dropped event gives an empty vector.
std::vector<std::uint8_t> bytes_of(const snd_seq_event_t& event) {
  std::array<std::uint8_t, 3> bytes{};
  const std::size_t n = decode(event, bytes);
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

TEST(AlsaSequencer, EventsBecomeCompleteChannelMessages) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* what;
    snd_seq_event_t event;
    Bytes bytes;
  };
  // Velocity 0 must stay a note-on (0x93) and not turn into a note-off. The bend cases pin both
  // ends and the centre: 0 is sent as 8192, which splits into 0 and 64.
  const Case cases[] = {
      {"note-on", note(SND_SEQ_EVENT_NOTEON, 0, 60, 100), {0x90, 60, 100}},
      {"note-on, velocity 0", note(SND_SEQ_EVENT_NOTEON, 3, 60, 0), {0x93, 60, 0}},
      {"note-off", note(SND_SEQ_EVENT_NOTEOFF, 15, 61, 64), {0x8F, 61, 64}},
      {"poly pressure", note(SND_SEQ_EVENT_KEYPRESS, 1, 62, 5), {0xA1, 62, 5}},
      {"controller", control(SND_SEQ_EVENT_CONTROLLER, 2, 7, 127), {0xB2, 7, 127}},
      {"program change", control(SND_SEQ_EVENT_PGMCHANGE, 4, 0, 5), {0xC4, 5}},
      {"channel pressure", control(SND_SEQ_EVENT_CHANPRESS, 0, 0, 90), {0xD0, 90}},
      {"pitch bend lowest", control(SND_SEQ_EVENT_PITCHBEND, 0, 0, -8192), {0xE0, 0, 0}},
      {"pitch bend highest", control(SND_SEQ_EVENT_PITCHBEND, 9, 0, 8191), {0xE9, 127, 127}},
      {"pitch bend centre", control(SND_SEQ_EVENT_PITCHBEND, 0, 0, 0), {0xE0, 0, 64}},
      {"clock", event_of(SND_SEQ_EVENT_CLOCK), {}},
      {"tick", event_of(SND_SEQ_EVENT_TICK), {}},
      {"time code", control(SND_SEQ_EVENT_QFRAME, 0, 0, 3), {}},
      {"active sensing", event_of(SND_SEQ_EVENT_SENSING), {}},
      {"system exclusive", event_of(SND_SEQ_EVENT_SYSEX), {}},
      {"start", event_of(SND_SEQ_EVENT_START), {}},
  };
  // The streamed name tells which case failed, as all share one expectation.
  for (const auto& c : cases) EXPECT_EQ(bytes_of(c.event), c.bytes) << c.what;
}

// Guards against running status, where a repeated status byte is left out: the second message must
// still begin with 0x90.
TEST(AlsaSequencer, TwoNoteOnsInARowEachKeepTheirStatus) {
  EXPECT_EQ(bytes_of(note(SND_SEQ_EVENT_NOTEON, 0, 60, 100)), (std::vector<std::uint8_t>{0x90, 60, 100}));
  EXPECT_EQ(bytes_of(note(SND_SEQ_EVENT_NOTEON, 0, 64, 90)), (std::vector<std::uint8_t>{0x90, 64, 90}));
}

// The outcome depends on the machine: with the device node present, opening must succeed; without
// it, the system's text for a missing file must come through unchanged.
TEST(AlsaSequencer, AClientNeedsTheSequencerDevice) {
  auto client = library()->input("com.quellmark.brackmoor");
  if (std::filesystem::exists("/dev/snd/seq")) {
    EXPECT_TRUE(client.has_value()) << client.error();
  } else {
    // An assertion that stops the test, since reading the error of a client that did open would be
    // invalid.
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error(), "No such file or directory");
  }
}

}  // namespace
}  // namespace platform::midi::alsa
