// A minimal client of the system D-Bus, enough to ask RTKit for real-time
// scheduling: one Unix-domain connection, SASL EXTERNAL, method calls and
// their replies, nothing else (no signals, no match rules, no fd passing).
//
// Everything read from the socket is outside input: lengths are added in 64
// bits and checked before anything is allocated, every read is bounds-checked,
// and a malformed message is an error ("a D-Bus message unreadable"), never a
// crash. Errors are texts meant to end up inside a sentence for a person.
#pragma once

#if defined(__linux__)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include "base/expected.h"
#include <variant>
#include <vector>

namespace zl58_rt::rtkit {

// Byte order of a message, from its first byte ("l" or "B").
enum class Order : std::uint8_t { little, big };

// A method-call argument: a string (s), a u32 (u) or a u64 (t).
using Arg = std::variant<std::string, std::uint32_t, std::uint64_t>;

// The answer to a method call: a return with its body, or an error.
struct Returned {
  std::vector<std::uint8_t> body;
  Order order = Order::little;
};
struct ErrorReply {
  std::string name;     // empty if the bus sent none
  std::string message;  // the body's first string, empty if none
};
using Reply = std::variant<Returned, ErrorReply>;

// D-Bus message types.
inline constexpr std::uint8_t TYPE_METHOD_CALL = 1;
inline constexpr std::uint8_t TYPE_METHOD_RETURN = 2;
inline constexpr std::uint8_t TYPE_ERROR = 3;
inline constexpr std::uint8_t TYPE_SIGNAL = 4;

// Header field codes.
inline constexpr std::uint8_t FIELD_PATH = 1;
inline constexpr std::uint8_t FIELD_INTERFACE = 2;
inline constexpr std::uint8_t FIELD_MEMBER = 3;
inline constexpr std::uint8_t FIELD_ERROR_NAME = 4;
inline constexpr std::uint8_t FIELD_REPLY_SERIAL = 5;
inline constexpr std::uint8_t FIELD_DESTINATION = 6;
inline constexpr std::uint8_t FIELD_SENDER = 7;
inline constexpr std::uint8_t FIELD_SIGNATURE = 8;

// The most a received message may carry in header fields and body together.
inline constexpr std::uint64_t MAX_MESSAGE = 1048576;

// A received message as parsed. Fields the client does not use are skipped,
// except the few a peer serving calls needs (serial, member, sender).
struct Message {
  std::uint8_t type = 0;
  std::uint32_t serial = 0;
  std::optional<std::uint32_t> reply_serial;
  std::optional<std::string> error_name;
  std::optional<std::string> signature;
  std::optional<std::string> member;
  std::optional<std::string> sender;
  std::vector<std::uint8_t> body;
  Order order = Order::little;
};

// Bounds-checked reading of D-Bus values from a byte range. Alignment is
// counted from the start of the range (a message, or a body, which starts
// 8-aligned in its message). Every read gives nothing when it would run past
// the end; the reader is then of no further use.
class Reader {
 public:
  Reader(std::span<const std::uint8_t> bytes, Order order) : bytes_(bytes), order_(order) {}

  // Skips padding up to a multiple of `n`; false when that passes the end.
  bool align(std::size_t n);
  std::optional<std::uint8_t> u8();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  // s or o: aligned u32 length, the bytes, a zero byte; valid UTF-8.
  std::optional<std::string> string();
  // g: length byte, the letters, a zero byte.
  std::optional<std::string> signature();
  // A variant holding an integer: i and x signed, u, and t up to the largest
  // i64; any other content gives nothing.
  std::optional<std::int64_t> integer_variant();

  // Passes over `n` bytes; false when that passes the end.
  bool skip(std::size_t n) { return take(n).has_value(); }
  std::size_t position() const { return pos_; }

 private:
  std::optional<std::span<const std::uint8_t>> take(std::size_t n);
  // An aligned unsigned number of `size` bytes in the reader's byte order.
  std::optional<std::uint64_t> number(std::size_t size);
  std::optional<std::string> text(std::size_t length);

  std::span<const std::uint8_t> bytes_;
  Order order_;
  std::size_t pos_ = 0;
};

// Little-endian writing of D-Bus values.
class Writer {
 public:
  void pad(std::size_t n);
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u32(std::uint32_t v) { number(v, 4); }
  void u64(std::uint64_t v) { number(v, 8); }
  void string(std::string_view s);
  void signature(std::string_view s);
  void arg(const Arg& a);
  // One header field: aligned to 8, its code, a one-letter signature, the value.
  void field(std::uint8_t code, char type, std::string_view value);
  void field(std::uint8_t code, std::uint32_t value);
  // Overwrites the u32 at `at` (written earlier).
  void patch_u32(std::size_t at, std::uint32_t v);

  std::size_t size() const { return bytes_.size(); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  void number(std::uint64_t v, std::size_t size);

  std::vector<std::uint8_t> bytes_;
};

// The D-Bus type letter of an argument.
char type_of(const Arg& a);

// A complete message of `type` (little-endian, protocol 1): the fixed header
// with `flags` and `serial`, the header fields that `fields` writes, padding,
// then `body` (whose signature the caller names in a SIGNATURE field).
template <typename WriteFields>
std::vector<std::uint8_t> message_bytes(std::uint8_t type, std::uint8_t flags, std::uint32_t serial,
                                        WriteFields&& fields, std::span<const std::uint8_t> body);

// A method call wanting a reply: PATH, INTERFACE, MEMBER, DESTINATION and,
// with arguments, SIGNATURE; then the arguments.
std::vector<std::uint8_t> method_call(std::uint32_t serial, std::string_view destination,
                                      std::string_view path, std::string_view interface,
                                      std::string_view member, std::span<const Arg> args);

// Parses one whole message (fixed header, fields, padding, body), as read by
// Bus::message. Fails with "a D-Bus message unreadable".
base::expected<Message, std::string> parse(std::span<const std::uint8_t> bytes);

// Bus address unescaping: "%" and two hexadecimal digits become that byte;
// everything else is copied; the result is UTF-8, invalid sequences replaced
// by U+FFFD.
std::string unescape(std::string_view text);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// `text` in double quotes, with quotes, backslashes and control characters
// escaped, for naming a value inside a message.
std::string quoted(std::string_view text);

// The line "AUTH EXTERNAL <hex>" for user `uid` (without the leading zero
// byte and the CR LF): the decimal digits, each as two hex digits.
std::string auth_line(std::uint32_t uid);

// A connected, authenticated connection to a bus. Move-only; closing is
// destruction.
class Bus {
 public:
  // Tries the entries of `address` (";"-separated) in order until one
  // connects, authenticates and is greeted by Hello.
  static base::expected<Bus, std::string> connect(std::string_view address);

  Bus(Bus&& other) noexcept : fd_(other.fd_), serial_(other.serial_) { other.fd_ = -1; }
  Bus& operator=(Bus&& other) noexcept;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus();

  // Calls `member` and waits for its reply, dropping unrelated messages (at
  // most 256 of them). Fails when the exchange fails; an error reply is a
  // Reply, not a failure.
  base::expected<Reply, std::string> call(std::string_view destination, std::string_view path,
                                        std::string_view interface, std::string_view member,
                                        std::span<const Arg> args);

  // Reads one message.
  base::expected<Message, std::string> message();

  // Writes `bytes` whole.
  base::expected<void, std::string> send(std::span<const std::uint8_t> bytes);

  // The last serial used (1 after connecting: Hello's).
  std::uint32_t serial() const { return serial_; }

 private:
  explicit Bus(int fd) : fd_(fd) {}
  base::expected<void, std::string> authenticate();
  base::expected<std::string, std::string> line();
  base::expected<void, std::string> read_exact(std::uint8_t* out, std::size_t n);

  int fd_ = -1;
  std::uint32_t serial_ = 0;
};

// Connects a Unix-domain stream socket for one address entry
// ("unix:path=..." or "unix:abstract=..."); gives the descriptor.
base::expected<int, std::string> socket(std::string_view entry);

template <typename WriteFields>
std::vector<std::uint8_t> message_bytes(std::uint8_t type, std::uint8_t flags, std::uint32_t serial,
                                        WriteFields&& fields, std::span<const std::uint8_t> body) {
  Writer w;
  w.u8('l');
  w.u8(type);
  w.u8(flags);
  w.u8(1);
  w.u32(static_cast<std::uint32_t>(body.size()));
  w.u32(serial);
  w.u32(0);  // length of the header fields, patched below
  fields(w);
  w.patch_u32(12, static_cast<std::uint32_t>(w.size() - 16));
  w.pad(8);
  w.bytes().insert(w.bytes().end(), body.begin(), body.end());
  return std::move(w.bytes());
}

}  // namespace zl58_rt::rtkit

#endif
