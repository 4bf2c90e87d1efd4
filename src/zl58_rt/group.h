// Counted groups of threads that asked to run in real time.
//
// Every thread that renders audio asks once, before it renders, to be
// promoted, and counts itself in its group; the editor later reads a group's
// standing to say which threads stayed at ordinary priority and why. Groups
// are static records shared by every instance of the instrument in a process.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zl58_rt {

// Why a thread stayed at ordinary priority, stored in a group as its code.
class Why {
 public:
  enum Code : std::uint8_t {
    NOT_ASKED = 1,    // no allowance, and the RTKit broker is not running
    NO_SLOT = 2,      // too many real-time threads at once
    NO_BUS = 3,       // no system bus to ask RTKit on
    NOT_RUNNING = 4,  // RTKit is not running
    REFUSED = 5,      // RTKit refused
    FAILED = 6,       // RTKit could not be asked
  };

  constexpr Why(Code code) : code_(code) {}  // NOLINT: a code is a reason

  // The reason stored as `byte`; none outside 1 to 6.
  static constexpr std::optional<Why> from_u8(std::uint8_t byte) {
    if (byte < NOT_ASKED || byte > FAILED) return std::nullopt;
    return Why(static_cast<Code>(byte));
  }

  constexpr std::uint8_t code() const { return code_; }
  std::string_view describe() const;

  constexpr bool operator==(const Why&) const = default;

 private:
  Code code_;
};

// A snapshot of a group's counts.
struct Standing {
  std::uint32_t promoted = 0;  // real time by the platform's own promotion
  std::uint32_t granted = 0;   // real time through RTKit
  std::uint32_t pending = 0;   // requests with the RTKit broker, not yet answered
  std::uint32_t refused = 0;   // left at ordinary priority
  std::optional<Why> last;     // the reason of the latest refusal

  bool operator==(const Standing&) const = default;
};

struct Group {
  constexpr explicit Group(std::string_view name) : name(name) {}
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Starts the counts afresh: answers to requests made before are not counted.
  void clear();

  // The counts, read one by one without a lock.
  Standing standing() const;

  // The generation a request made now carries.
  std::uint32_t set() const { return generation.load(); }

  // Takes one request off `pending`, never below 0.
  void answered();
  // Records a thread left at ordinary priority for `why`.
  void left(Why why);
  // Records a grant by RTKit for a pending request.
  void answer();

  std::string_view name;  // as messages name the group ("the audio thread")
  std::atomic<std::uint32_t> promoted{0};
  std::atomic<std::uint32_t> granted{0};
  std::atomic<std::uint32_t> pending{0};
  std::atomic<std::uint32_t> refused{0};
  std::atomic<std::uint32_t> generation{0};
  std::atomic<std::uint8_t> last{0};  // code of the latest refusal, 0 when none
};

}  // namespace zl58_rt
