/*
 * Tests the gate with two permission sources: one that always grants, and a fake whose status the
 * test sets and whose answers it gives by hand. No other thread runs: an answer only puts a
 * command into the channel, and the test calls answered() itself, as the gate's owner would. The
 * publish cases each get a fresh gate, because published_ carries over from one call to the next.
 */
#include "wrenfold_standalone/microphone.h"

#include <gtest/gtest.h>

namespace wrenfold_standalone::microphone {
namespace {

// A microphone that asks: its status is what the test sets, and requests
// are kept for the test to answer.
class AskingMicrophone final : public Microphone {
 public:
  // Held by shared pointer so the test can change the status and call the kept answers after the
  // gate has taken ownership of the microphone.
  struct State {
    Permission status = Permission::Undecided;
    std::vector<std::function<void(bool)>> requests;
  };
  explicit AskingMicrophone(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Permission status() override { return state_->status; }
  void request(std::function<void(bool)> answer) override { state_->requests.push_back(std::move(answer)); }
  std::string app_name() override { return "Brackmoor"; }

 private:
  std::shared_ptr<State> state_;
};

devices::Negotiated with_input() {
  devices::Negotiated n;
  n.output = devices::DeviceId{"Out", 0, 2};
  n.input = devices::DeviceId{"Mic", 2, 0};
  // The configuration names the input as well, so a test can tell the stream's input, which
  // admit() removes, from the configured one, which it leaves.
  n.config.input = n.input;
  n.input_stream_channels = 2;
  return n;
}

TEST(MicrophoneGate, UnrestrictedNeverWithholds) {
  auto [commands, inbox] = command_channel();
  Gate gate(commands, std::make_unique<Unrestricted>());
  EXPECT_EQ(gate.admit(with_input()), with_input());
  devices::Negotiated plain = with_input();
  plain.input.reset();
  plain.input_stream_channels = 0;
  EXPECT_EQ(gate.admit(plain), plain);
  EXPECT_EQ(gate.held(), Held::Open);
  EXPECT_EQ(gate.notice(), std::nullopt);
  EXPECT_FALSE(gate.recheck());
  // Nothing was held back, so even a granted answer calls for no reopening.
  EXPECT_FALSE(gate.answered(true));
  bool answer = false;
  Unrestricted().request([&](bool granted) { answer = granted; });
  EXPECT_TRUE(answer);
  EXPECT_EQ(Unrestricted().app_name(), "this app");
}

TEST(MicrophoneGate, AnUndecidedPermissionIsAskedOnceAndTheInputHeld) {
  auto state = std::make_shared<AskingMicrophone::State>();
  auto [commands, inbox] = command_channel();
  Gate gate(commands, std::make_unique<AskingMicrophone>(state));
  const auto admitted = gate.admit(with_input());
  EXPECT_EQ(admitted.input, std::nullopt);
  EXPECT_EQ(admitted.input_stream_channels, 0);
  EXPECT_EQ(admitted.config.input, with_input().input);  // still saved
  // The permission is still undecided, but requested_ is already set, so the count of requests
  // stays at one.
  gate.admit(with_input());
  ASSERT_EQ(state->requests.size(), 1u);
  EXPECT_EQ(gate.held(), Held::Waiting);
  EXPECT_EQ(gate.notice(), std::string(WAITING_NOTICE));
  EXPECT_FALSE(gate.recheck());  // still undecided

  state->requests[0](true);  // from any thread: a command, never a wait
  // The answer reached the inbox without touching the gate, which stays Waiting until its owner
  // acts on the command.
  auto sent = inbox.try_recv();
  ASSERT_TRUE(sent.has_value());
  ASSERT_TRUE(std::holds_alternative<Command::MicrophoneAnswered>(sent->variant));
  EXPECT_TRUE(std::get<Command::MicrophoneAnswered>(sent->variant).granted);
  // True only says that reopening is due; the admit() below, finding the status Granted, is what
  // sets held_ to Open.
  EXPECT_TRUE(gate.answered(true));
  state->status = Permission::Granted;
  EXPECT_EQ(gate.admit(with_input()), with_input());
  EXPECT_EQ(gate.held(), Held::Open);
}

TEST(MicrophoneGate, ARefusalShowsTheDenialWithTheApplicationsName) {
  auto state = std::make_shared<AskingMicrophone::State>();
  auto [commands, inbox] = command_channel();
  Gate gate(commands, std::make_unique<AskingMicrophone>(state));
  gate.admit(with_input());
  state->status = Permission::Denied;
  EXPECT_FALSE(gate.recheck());
  EXPECT_EQ(gate.held(), Held::Denied);
  EXPECT_EQ(gate.notice(),
            "Microphone access denied. Allow Brackmoor in System Settings › Privacy & Security › Microphone.");
  // A denial is not final: recheck() reads the status afresh, so access allowed later still leads
  // to reopening.
  state->status = Permission::Granted;
  EXPECT_TRUE(gate.recheck());

  // This gate's status stays Undecided throughout, so Denied can only come from the answer.
  Gate refused(commands, std::make_unique<AskingMicrophone>(std::make_shared<AskingMicrophone::State>()));
  refused.admit(with_input());
  EXPECT_FALSE(refused.answered(false));
  EXPECT_EQ(refused.held(), Held::Denied);
}

TEST(MicrophoneGate, AnAnswerOnAClosedChannelIsLost) {
  auto state = std::make_shared<AskingMicrophone::State>();
  auto channel = command_channel();
  Gate gate(channel.first, std::make_unique<AskingMicrophone>(state));
  gate.admit(with_input());
  { auto gone = std::move(channel.second); }
  // The receiver was destroyed in the block above, so the command is dropped and held_ keeps its
  // value; recheck() remains the way to learn of the permission.
  state->requests.at(0)(true);  // nothing to see, nothing thrown
  EXPECT_EQ(gate.held(), Held::Waiting);
}

TEST(MicrophoneGate, PublishReplacesOnlyItsOwnNoticeOrTheInventorysText) {
  using Text = std::optional<std::string>;
  struct Case {
    const char* what;
    // Seeds published_, which decides whether the gate takes the warning for its own.
    Text before_notice;  // published by an earlier call, if any
    Text notice;
    Text warning;
    Text inventory;
    Text expected;
  };
  const Case cases[] = {
      {"no warning", {}, "wait", {}, {}, "wait"},
      {"its own notice replaced", "wait", "denied", "wait", {}, "denied"},
      {"the inventory's text replaced", {}, "wait", "2 unresponsive", "2 unresponsive", "wait"},
      {"another warning kept", {}, "wait", "apply failed", "2 unresponsive", "apply failed"},
      {"its own notice cleared", "wait", {}, "wait", {}, {}},
      {"another warning not cleared", {}, {}, "apply failed", {}, "apply failed"},
  };
  for (const auto& c : cases) {
    auto [commands, inbox] = command_channel();
    Gate gate(commands, std::make_unique<Unrestricted>());
    Text warning;
    // The warning is empty here, so this notice is sure to be placed and remembered.
    if (c.before_notice) gate.publish(c.before_notice, warning, {});
    // Then the case's own text replaces it, as if other code had written the warning between the
    // two calls.
    warning = c.warning;
    gate.publish(c.notice, warning, c.inventory);
    EXPECT_EQ(warning, c.expected) << c.what;
  }

  // A notice that lost to another warning is forgotten: clearing later
  // leaves that warning alone even when it reads the same.
  auto [commands, inbox] = command_channel();
  Gate gate(commands, std::make_unique<Unrestricted>());
  Text warning = "wait";
  // With nothing published and no inventory text, "wait" counts as someone else's: "other" is not
  // shown, published_ stays empty, and the clearing call below finds nothing of its own to remove.
  gate.publish(std::string("other"), warning, {});
  EXPECT_EQ(warning, "wait");
  gate.publish({}, warning, {});
  EXPECT_EQ(warning, "wait");
}

}  // namespace
}  // namespace wrenfold_standalone::microphone
