/*
 * Opens Windows MIDI inputs and passes their channel messages to the caller's function with times
 * in microseconds. A port's address is the device index, handed from ports() to port_name() and
 * connect(). connect() puts the caller's function in a heap object whose address travels through
 * midiInOpen to on_message, which unpacks each message. The connection owns both the handle and
 * that object, and the handle has to be closed first.
 */
#include "platform/midi/winmm/winmm.h"

#if defined(_WIN32)

#include <windows.h>
#include <mmsystem.h>

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace platform::midi::winmm {
namespace {

std::string utf8(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminating null, so 0 means failure and 1 an empty text; both give an
  // empty string. For "A" the count is 2 and the string gets 1 character; the second call writes
  // its null over the string's own terminator.
  if (bytes <= 1) return {};
  std::string out(static_cast<std::size_t>(bytes - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string error_text(MMRESULT result) {
  std::array<wchar_t, MAXERRORLENGTH> text{};
  if (midiInGetErrorTextW(result, text.data(), static_cast<UINT>(text.size())) != MMSYSERR_NOERROR) {
    return fmt::format("MIDI error {}", result);
  }
  return utf8(text.data());
}

// What the driver's callback reaches through its instance word.
struct Receiver {
  Receive receive;
};

void CALLBACK on_message(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR packed, DWORD_PTR millis) {
  if (message != MIM_DATA) return;  // no buffers are given, so no system exclusive arrives
  const auto status = static_cast<std::uint8_t>(packed & 0xFF);
  if (status < 0x80 || status >= 0xF0) return;  // clock, time code, sensing and the rest of the system messages
  // Program change (0xC0) and channel pressure (0xD0) carry one data byte, and the mask folds the
  // two together: 0xD5 & 0xE0 is 0xC0, giving 2. A note on, 0x95, gives 0x80 and so 3.
  const std::size_t length = (status & 0xE0) == 0xC0 ? 2 : 3;
  // The driver packs the message lowest byte first: 0x403C90 unpacks to 0x90, 0x3C, 0x40.
  const std::array<std::uint8_t, 3> bytes = {status, static_cast<std::uint8_t>((packed >> 8) & 0x7F),
                                             static_cast<std::uint8_t>((packed >> 16) & 0x7F)};
  // The span points at this function's stack, so the receiver must copy whatever it wants to keep.
  reinterpret_cast<Receiver*>(instance)->receive(static_cast<std::uint64_t>(millis) * 1000,
                                                 std::span<const std::uint8_t>(bytes.data(), length));
}

class MmConnection final : public Connection {
 public:
  MmConnection(HMIDIIN handle, std::unique_ptr<Receiver> receiver) : handle_(handle), receiver_(std::move(receiver)) {}
  ~MmConnection() override {
    // Close returns once the driver has stopped calling back.
    midiInStop(handle_);
    midiInReset(handle_);
    // The receiver is a member and is destroyed after this body, so the callback's pointer stays
    // valid until the handle is closed.
    midiInClose(handle_);
  }

 private:
  HMIDIIN handle_;
  std::unique_ptr<Receiver> receiver_;
};

class MmInput final : public Input {
 public:
  void ignore_system_messages() override {}

  base::expected<std::size_t, std::string> port_count() override { return midiInGetNumDevs(); }

  base::expected<std::vector<Port>, std::string> ports() override {
    std::vector<Port> out;
    const UINT count = midiInGetNumDevs();
    for (UINT i = 0; i < count; ++i) out.push_back(Port{i});
    return out;
  }

  base::expected<std::string, std::string> port_name(const Port& port) override {
    MIDIINCAPSW caps{};
    const MMRESULT result = midiInGetDevCapsW(static_cast<UINT_PTR>(port.address), &caps, sizeof caps);
    if (result != MMSYSERR_NOERROR) return tl::unexpected(error_text(result));
    return utf8(caps.szPname);
  }

  base::expected<std::unique_ptr<Connection>, std::string> connect(const Port& port, std::string_view, Receive receive) override {
    auto receiver = std::make_unique<Receiver>(Receiver{std::move(receive)});
    HMIDIIN handle = nullptr;
    // The driver keeps the Receiver's address, which does not change when the unique_ptr later
    // moves into the connection.
    MMRESULT result = midiInOpen(&handle, static_cast<UINT>(port.address), reinterpret_cast<DWORD_PTR>(&on_message),
                                 reinterpret_cast<DWORD_PTR>(receiver.get()), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) return tl::unexpected(error_text(result));
    result = midiInStart(handle);
    if (result != MMSYSERR_NOERROR) {
      // The handle has no owner yet, so it is closed here, before the receiver is freed on return.
      midiInClose(handle);
      return tl::unexpected(error_text(result));
    }
    return std::unique_ptr<Connection>(std::make_unique<MmConnection>(handle, std::move(receiver)));
  }
};

class MmLibrary final : public Library {
 public:
  base::expected<std::unique_ptr<Input>, std::string> input(std::string_view) override {
    return std::unique_ptr<Input>(std::make_unique<MmInput>());
  }
};

}  // namespace

std::shared_ptr<Library> library() { return std::make_shared<MmLibrary>(); }

}  // namespace platform::midi::winmm

#endif  // _WIN32
