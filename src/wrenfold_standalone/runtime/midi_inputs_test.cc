/*
 * Tests the reconciling of MIDI connections against a fake library, without a control thread. The
 * ports helper sets what the library offers and what discovery published, and reconcile runs one
 * pass over bindings that last from call to call, so a test can change the ports or the
 * configuration between passes. The results are read from the returned error texts, the bindings,
 * the fake's record of clients and connections, and the queue's releases and messages.
 */
#include "wrenfold_standalone/runtime/midi_inputs.h"

#include <gtest/gtest.h>

#include "platform/midi/midi_testing.h"

namespace wrenfold_standalone::runtime {
namespace {

using platform::midi::testing::FakeMidi;
using platform::midi::testing::FakePort;

constexpr std::string_view APP = "com.quellmark.brackmoor";

class ReconcileMidi : public ::testing::Test {
 protected:
  // Only the sending end of the command channel is kept, as no thread receives here.
  ReconcileMidi()
      : handle_(command_channel().first, std::make_shared<routing::MidiQueue>(), std::make_shared<Metrics>()) {}

  // The ports the library has and discovery last published.
  void ports(std::initializer_list<const char*> names) {
    midi_->ports.clear();
    for (const char* n : names) midi_->ports.push_back(FakePort{n});
    // Both sides need the names: the published list decides which bindings are dropped, and the
    // library's ports decide what can be connected.
    handle_.lock_published()->devices.midi_inputs = {names.begin(), names.end()};
  }

  std::vector<std::string> reconcile(std::vector<std::string> inputs) {
    config_.midi_inputs = std::move(inputs);
    return reconcile_midi(*midi_, config_, APP, handle_, bindings_);
  }

  std::vector<routing::Popped> drain() {
    std::vector<routing::Popped> out;
    for (auto p = handle_.midi()->pop_raw(); p.kind != routing::Popped::Kind::EMPTY; p = handle_.midi()->pop_raw()) {
      out.push_back(p);
    }
    return out;
  }

  std::shared_ptr<FakeMidi> midi_ = std::make_shared<FakeMidi>();
  AppHandle handle_;
  Config config_ = Config::initial();
  std::vector<MidiBinding> bindings_;
};

// A trailing space or a different case is enough to make a name miss its port.
TEST_F(ReconcileMidi, NamesMatchExactly) {
  ports({"Keys:in", "Pads:in"});
  const auto errors = reconcile({"Keys:in ", "keys:in", "Pads:in"});
  EXPECT_EQ(errors, (std::vector<std::string>{"MIDI input 'Keys:in ' is unavailable or ambiguous.",
                                              "MIDI input 'keys:in' is unavailable or ambiguous."}));
  ASSERT_EQ(bindings_.size(), 1u);
  EXPECT_EQ(bindings_[0].name, "Pads:in");
  // The two failed entries before it still count, so the third entry gets source 3.
  EXPECT_EQ(bindings_[0].source, 3);
  EXPECT_EQ(midi_->connections.at(0)->own_port, APP);
}

TEST_F(ReconcileMidi, NothingChangedOpensAndClosesNothing) {
  ports({"Keys:in", "Pads:in"});
  EXPECT_TRUE(reconcile({"Keys:in", "Pads:in"}).empty());
  EXPECT_TRUE(reconcile({"Keys:in", "Pads:in"}).empty());
  EXPECT_EQ(midi_->connections.size(), 2u);
  EXPECT_EQ(midi_->open_connections(), 2u);
  // One client for each connection of the first pass; in the second, bound entries are skipped
  // before a client is made.
  EXPECT_EQ(midi_->clients, 2);
  EXPECT_EQ(handle_.midi()->take_releases(), 0u);
}

TEST_F(ReconcileMidi, TwinPortsAreRefusedAndTheirBindingDroppedAndReleased) {
  ports({"Twin:in"});
  EXPECT_TRUE(reconcile({"Twin:in"}).empty());
  ASSERT_EQ(bindings_.size(), 1u);
  ports({"Twin:in", "Twin:in"});
  // One pass does both: the binding goes because its name is now listed twice, and connecting anew
  // fails because two ports match.
  EXPECT_EQ(reconcile({"Twin:in"}), (std::vector<std::string>{"MIDI input 'Twin:in' is unavailable or ambiguous."}));
  EXPECT_TRUE(bindings_.empty());
  EXPECT_EQ(midi_->open_connections(), 0u);
  EXPECT_EQ(handle_.midi()->take_releases(), 1u);  // source 1
}

TEST_F(ReconcileMidi, AVanishedPortIsDroppedAndReleased) {
  ports({"Keys:in", "Pads:in"});
  EXPECT_TRUE(reconcile({"Keys:in", "Pads:in"}).empty());
  ports({"Keys:in"});
  EXPECT_EQ(reconcile({"Keys:in", "Pads:in"}),
            (std::vector<std::string>{"MIDI input 'Pads:in' is unavailable or ambiguous."}));
  ASSERT_EQ(bindings_.size(), 1u);
  EXPECT_EQ(bindings_[0].name, "Keys:in");
  // Source n is bit n−1 of the mask, so source 2 gives 0b10 and the kept source 1 is absent.
  EXPECT_EQ(handle_.midi()->take_releases(), 0b10u);  // source 2
  EXPECT_TRUE(midi_->connections.at(1)->closed);

  // Leaving the configuration drops a binding too.
  EXPECT_TRUE(reconcile({}).empty());
  EXPECT_TRUE(bindings_.empty());
  // Holds source 1 alone, since the earlier call had already taken the release of source 2.
  EXPECT_EQ(handle_.midi()->take_releases(), 0b01u);
}

TEST_F(ReconcileMidi, OnlyTheFirst64NamesAreLookedAt) {
  ports({});
  std::vector<std::string> inputs;
  // One name more than is looked at: "Port 65" gives neither an error nor a client.
  for (int i = 1; i <= 65; ++i) inputs.push_back("Port " + std::to_string(i));
  const auto errors = reconcile(inputs);
  ASSERT_EQ(errors.size(), 64u);
  EXPECT_EQ(errors.back(), "MIDI input 'Port 64' is unavailable or ambiguous.");
  EXPECT_EQ(midi_->clients, 64);
}

TEST_F(ReconcileMidi, ASourceIsThePositionInTheConfigurationAndMessagesArriveUnderIt) {
  ports({"Keys:in"});
  const auto errors = reconcile({"Missing:in", "Keys:in"});
  EXPECT_EQ(errors, (std::vector<std::string>{"MIDI input 'Missing:in' is unavailable or ambiguous."}));
  ASSERT_EQ(bindings_.size(), 1u);
  EXPECT_EQ(bindings_[0].source, 2);

  const auto& receive = midi_->connections.at(0)->receive;
  // The empty message and the one of four bytes are stopped by forward. The lone 0xF8 and the
  // note-on that lacks its velocity get past it and are left out by the queue.
  const std::vector<std::vector<std::uint8_t>> messages = {
      {0xF8}, {0x90, 60}, {0xC0, 5}, {0x90, 60, 100}, {0x90, 61, 100, 0}, {}};
  for (const auto& m : messages) receive(0, m);
  const auto popped = drain();
  ASSERT_EQ(popped.size(), 2u);
  // A program change is whole with two bytes: the unused third byte reads 0 and the length is 2.
  // It also shows that messages come out in the order they arrived.
  EXPECT_EQ(popped[0].event, (MidiEvent{2, 0xC0, 5, 0, 2}));
  EXPECT_EQ(popped[1].event, (MidiEvent{2, 0x90, 60, 100, 3}));
}

TEST_F(ReconcileMidi, LibraryFailuresGiveTheLibrarysTextAndStopNoOtherEntry) {
  ports({"Keys:in", "Pads:in"});
  midi_->connect_error = "Operation not permitted";
  // A failed connect adds no binding, so this name is tried again in the next pass.
  EXPECT_EQ(reconcile({"Keys:in"}), (std::vector<std::string>{"Operation not permitted"}));
  midi_->connect_error.reset();
  midi_->client_error = "No such file or directory";
  // Each entry asks for its own client, so the same failure is reported once for each and the
  // first does not end the pass.
  EXPECT_EQ(reconcile({"Keys:in", "Pads:in"}),
            (std::vector<std::string>{"No such file or directory", "No such file or directory"}));
  midi_->client_error.reset();
  // The configuration still holds both names from the last pass, and the new list starts without
  // bindings, so both are connected.
  auto [bindings, errors] = connect_midi(*midi_, config_, APP, handle_);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(bindings.size(), 2u);
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
