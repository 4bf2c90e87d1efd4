// The permission gate in front of the external input: on a system that asks
// the user before an application may capture audio, the input is held back
// until access is given, and a notice says why it is silent. This system's
// microphone, Unrestricted, always grants access; the gate is complete for
// implementations that ask.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "wrenfold_standalone/channel.h"
#include "wrenfold_standalone/command.h"
#include "wrenfold_standalone/devices/negotiation.h"

namespace wrenfold_standalone::microphone {

enum class Permission { Granted = 0, Undecided = 1, Denied = 2 };

// What the gate does with the input.
enum class Held { Open = 0, Waiting = 1, Denied = 2 };

inline constexpr std::string_view WAITING_NOTICE =
    "Waiting for microphone permission… The external input starts once access is allowed.";

// The permission source.
class Microphone {
 public:
  virtual ~Microphone() = default;
  virtual Permission status() = 0;
  // Asks the user; `answer` takes whether access was granted and may be
  // called once, from any thread.
  virtual void request(std::function<void(bool)> answer) = 0;
  // The application's name as the system shows it to the user.
  virtual std::string app_name() = 0;
};

// Always granted: Linux and Windows let any application capture.
class Unrestricted final : public Microphone {
 public:
  Permission status() override { return Permission::Granted; }
  void request(std::function<void(bool)> answer) override { answer(true); }
  std::string app_name() override { return "this app"; }
};

// Owned and used by the control thread only.
class Gate {
 public:
  Gate(Sender<Command> commands, std::unique_ptr<Microphone> microphone)
      : commands_(std::move(commands)), microphone_(std::move(microphone)) {}

  // The setup to open: unchanged while the input may pass; otherwise
  // without its input (the configuration still names the device), after
  // asking the user once per run when the permission is undecided.
  devices::Negotiated admit(const devices::Negotiated& setup);
  // The user's answer; whether the input should be reopened now.
  bool answered(bool granted);
  // Looks at the permission again; whether the input should be reopened.
  bool recheck();
  // The notice that says why the input is held back, if it is.
  std::optional<std::string> notice();
  // Places `notice` into `warning` unless the warning belongs to someone
  // else; `inventory_text` is what the inventory warnings last published,
  // which they publish again right after.
  void publish(const std::optional<std::string>& notice, std::optional<std::string>& warning,
               const std::optional<std::string>& inventory_text);

  Held held() const { return held_; }

 private:
  Sender<Command> commands_;
  std::optional<std::string> published_;
  std::unique_ptr<Microphone> microphone_;
  bool requested_ = false;
  Held held_ = Held::Open;
};

}  // namespace wrenfold_standalone::microphone
