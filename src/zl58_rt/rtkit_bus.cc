/*
 * Speaks as much D-Bus over a unix socket as blocking method calls need. Bus::connect tries the
 * entries of an address, authenticates as the current user and says Hello before it hands out the
 * connection. Bus::call then writes one message and reads others until the answer to its serial
 * arrives; message() reads each one whole and parse() takes it apart with a Reader. Lengths sent
 * by the peer are compared with a bound before they are used. The serial and the position in the
 * stream belong to the Bus, so one call must end before the next begins.
 */
#include "zl58_rt/rtkit_bus.h"

#if defined(__linux__)

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "base/text.h"
#include "wrenfold_rt/sys.h"

namespace zl58_rt::rtkit {
namespace {

constexpr std::string_view UNREADABLE = "a D-Bus message unreadable";
constexpr std::string_view CLOSED = "the bus closed the connection";
// Bounds what a peer can make line() collect if it does not send the end of a line.
constexpr std::size_t MAX_AUTH_LINE = 4097;
// How many unrelated messages one call reads before it gives up.
constexpr int MAX_DROPPED = 256;
// Holds for each single send or read on the socket, not for a whole call.
constexpr int TIMEOUT_SECONDS = 5;

// Length of the UTF-8 sequence at `s[i]` and whether it is well-formed; for
// an ill-formed one, the length of its maximal valid prefix (at least 1), the
// part that one replacement character stands for.
std::pair<std::size_t, bool> utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t lead = b(i);
  if (lead < 0x80) return {1, true};
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xbf;  // range of the first continuation byte
  // 0xc0 and 0xc1 could only begin overlong forms, so the range starts at 0xc2.
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    // A smaller second byte would be an overlong form of a shorter sequence.
    if (lead == 0xe0) lo = 0xa0;
    if (lead == 0xed) hi = 0x9f;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    if (lead == 0xf0) lo = 0x90;
    if (lead == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
  } else {
    // A continuation byte without a lead, or a lead that UTF-8 does not have.
    return {1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // The text ends inside the sequence: E2 82 at the end gives {2, false}, so both bytes share
    // one replacement character.
    if (i + k >= s.size()) return {k, false};
    std::uint8_t c = b(i + k);
    bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xbf);
    // The offending byte is not counted. For E2 41 the result is {1, false}, and 41 is then read
    // as the letter A.
    if (!ok) return {k, false};
  }
  return {need + 1, true};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [n, ok] = utf8_sequence(s, i);
    if (!ok) return false;
    i += n;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls `each` with every piece of `text` between `separator`s.
template <typename Each>
void split(std::string_view text, char separator, Each&& each) {
  // `each` returns false to stop. Empty pieces are passed on too: "a;;b" gives "a", "" and "b",
  // and an empty text gives one empty piece.
  while (true) {
    std::size_t at = text.find(separator);
    if (!each(text.substr(0, at))) return;
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

base::expected<int, std::string> connect_to(const sockaddr_un& address, socklen_t length) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return tl::unexpected(wrenfold_rt::sys::error_text(errno));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    // Saved first, because close() may change errno.
    int error = errno;
    ::close(fd);
    return tl::unexpected(wrenfold_rt::sys::error_text(error));
  }
  return fd;
}

}  // namespace

// ---- Reading ----

std::optional<std::span<const std::uint8_t>> Reader::take(std::size_t n) {
  // Compared with what is left rather than as pos_ + n, which a huge n could wrap. On failure
  // nothing is consumed.
  if (n > bytes_.size() - pos_) return std::nullopt;
  auto out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

bool Reader::align(std::size_t n) {
  // From position 5 to a multiple of 4 this is (4 - 1) % 4 = 3; at position 8 the outer remainder
  // turns 4 into 0. Positions count from the start of the Reader's bytes, so these must themselves
  // begin on a boundary.
  std::size_t pad = (n - pos_ % n) % n;
  return skip(pad);
}

std::optional<std::uint8_t> Reader::u8() {
  auto b = take(1);
  if (!b) return std::nullopt;
  return (*b)[0];
}

std::optional<std::uint64_t> Reader::number(std::size_t size) {
  if (!align(size)) return std::nullopt;
  auto b = take(size);
  if (!b) return std::nullopt;
  std::uint64_t v = 0;
  // Goes from the most significant byte down, whichever end that is: little-endian 2c 01 00 00 is
  // read as 00 00 01 2c, which is 300.
  for (std::size_t k = 0; k < size; ++k) v = (v << 8) | (*b)[order_ == Order::little ? size - 1 - k : k];
  return v;
}

std::optional<std::uint32_t> Reader::u32() {
  auto v = number(4);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint64_t> Reader::u64() { return number(8); }

// A D-Bus text is followed by a zero byte that its length does not count, so a length equal to
// what is left is already too long.
std::optional<std::string> Reader::text(std::size_t length) {
  // The length comes from the peer: compare before adding the zero byte.
  if (length >= bytes_.size() - pos_) return std::nullopt;
  auto b = take(length + 1);
  if (!b || b->back() != 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(b->data()), length);
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> Reader::string() {
  auto length = u32();
  if (!length) return std::nullopt;
  return text(*length);
}

// Unlike a string, a signature has a length of one byte and needs no alignment.
std::optional<std::string> Reader::signature() {
  auto length = u8();
  if (!length) return std::nullopt;
  return text(*length);
}

// A variant carries its own signature before the value. Only a single integer type is accepted,
// and the size is tested first so that the first character exists.
std::optional<std::int64_t> Reader::integer_variant() {
  auto type = signature();
  if (!type || type->size() != 1 || std::string_view("iuxt").find((*type)[0]) == std::string_view::npos) {
    return std::nullopt;
  }
  char t = (*type)[0];
  auto v = number(t == 'i' || t == 'u' ? 4 : 8);
  if (!v) return std::nullopt;
  // Goes through 32 bits to keep the sign: 0xfffffffb becomes -5, not 4294967291.
  if (t == 'i') return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
  // Larger values would turn negative in the cast below.
  if (t == 't' && *v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return static_cast<std::int64_t>(*v);  // u, x, t
}

// ---- Writing ----

void Writer::pad(std::size_t n) {
  while (bytes_.size() % n != 0) bytes_.push_back(0);
}

// Pads to the number's own size, then writes the least significant byte first: 300 in four bytes
// is 2c 01 00 00.
void Writer::number(std::uint64_t v, std::size_t size) {
  pad(size);
  for (std::size_t k = 0; k < size; ++k) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// Overwrites four bytes that must already be written, for a value known only after what follows
// it.
void Writer::patch_u32(std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes_[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

void Writer::string(std::string_view s) {
  u32(static_cast<std::uint32_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  bytes_.push_back(0);
}

void Writer::signature(std::string_view s) {
  // The length has a single byte, so `s` may be at most 255 bytes long.
  u8(static_cast<std::uint8_t>(s.size()));
  bytes_.insert(bytes_.end(), s.begin(), s.end());
  bytes_.push_back(0);
}

void Writer::arg(const Arg& a) {
  // Chosen by the stored type at compile time. What is neither a string nor a 32-bit number goes
  // out as 64 bits, so a new alternative in Arg needs a branch here and a letter in type_of().
  std::visit(
      [this](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>)
          string(v);
        else if constexpr (std::is_same_v<T, std::uint32_t>)
          u32(v);
        else
          u64(v);
      },
      a);
}

void Writer::field(std::uint8_t code, char type, std::string_view value) {
  // Each header field is a struct, which D-Bus aligns to 8, holding a code and a variant.
  pad(8);
  u8(code);
  signature(std::string_view(&type, 1));
  // Only 'g' has the short form with a one-byte length; 's' and 'o' are written alike.
  if (type == 'g')
    signature(value);
  else
    string(value);
}

void Writer::field(std::uint8_t code, std::uint32_t value) {
  pad(8);
  u8(code);
  signature("u");
  u32(value);
}

char type_of(const Arg& a) {
  // The letters must stand in the order of Arg's alternatives, because the variant's index selects
  // them.
  constexpr char letters[] = {'s', 'u', 't'};
  return letters[a.index()];
}

std::vector<std::uint8_t> method_call(std::uint32_t serial, std::string_view destination,
                                      std::string_view path, std::string_view interface,
                                      std::string_view member, std::span<const Arg> args) {
  // The arguments are written first, since the header has to hold their signature and their
  // length.
  Writer body;
  std::string signature;
  for (const Arg& a : args) {
    body.arg(a);
    signature += type_of(a);
  }
  auto fields = [&](Writer& w) {
    w.field(FIELD_PATH, 'o', path);
    w.field(FIELD_INTERFACE, 's', interface);
    w.field(FIELD_MEMBER, 's', member);
    w.field(FIELD_DESTINATION, 's', destination);
    // D-Bus takes a missing signature for an empty body, so a call without arguments leaves it
    // out.
    if (!args.empty()) w.field(FIELD_SIGNATURE, 'g', signature);
  };
  return message_bytes(TYPE_METHOD_CALL, 0, serial, fields, body.bytes());
}

// ---- Parsing ----

base::expected<Message, std::string> parse(std::span<const std::uint8_t> bytes) {
  auto bad = tl::unexpected(std::string(UNREADABLE));
  // The 16 bytes are the fixed start of a header. With them present the reads below cannot fail,
  // which is why their results are used unchecked.
  if (bytes.size() < 16 || (bytes[0] != 'l' && bytes[0] != 'B')) return bad;
  Message m;
  m.order = bytes[0] == 'l' ? Order::little : Order::big;
  Reader fixed(bytes, m.order);
  fixed.skip(1);
  m.type = *fixed.u8();
  // Steps over the flags and the protocol version.
  fixed.skip(2);
  std::uint64_t body_length = *fixed.u32();
  m.serial = *fixed.u32();
  // Kept in 64 bits so that the peer's 32-bit lengths cannot wrap when they are added.
  std::uint64_t fields_end = 16 + std::uint64_t{*fixed.u32()};
  // The body begins at the next multiple of 8: with 21 bytes of fields, fields_end is 37 and the
  // body starts at 40.
  std::uint64_t body_start = (fields_end + 7) / 8 * 8;
  // The lengths must account for every byte. This also puts fields_end and body_start within
  // `bytes`, which the slices below rely on.
  if (body_start + body_length != bytes.size()) return bad;

  // Starts at the message's first byte so that alignment is counted as the sender did, and ends
  // with the fields so that none can reach into the body.
  Reader r(bytes.first(fields_end), m.order);
  r.skip(16);
  while (r.position() < fields_end) {
    if (!r.align(8)) return bad;
    if (r.position() == fields_end) break;
    auto code = r.u8();
    auto type = r.signature();
    if (!code || !type || type->size() != 1) return bad;
    std::optional<std::string> text;
    std::optional<std::uint32_t> number;
    // The value is read even if its code is of no interest, as only this leads to the next field.
    // A type not listed here has an unknown length, so the message is given up.
    switch ((*type)[0]) {
      case 's':
      case 'o':
        if (!(text = r.string())) return bad;
        break;
      case 'g':
        if (!(text = r.signature())) return bad;
        break;
      case 'u':
        if (!(number = r.u32())) return bad;
        break;
      default: return bad;
    }
    char t = (*type)[0];
    // A field counts only with the type expected for its code; others, such as the path, are
    // dropped. If one occurs twice, the later value stays.
    if (*code == FIELD_ERROR_NAME && t == 's')
      m.error_name = std::move(text);
    else if (*code == FIELD_REPLY_SERIAL && t == 'u')
      m.reply_serial = number;
    else if (*code == FIELD_SIGNATURE && t == 'g')
      m.signature = std::move(text);
    else if (*code == FIELD_MEMBER && t == 's')
      m.member = std::move(text);
    else if (*code == FIELD_SENDER && t == 's')
      m.sender = std::move(text);
  }
  m.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body_start), bytes.end());
  return m;
}

// ---- Text ----

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto [n, ok] = utf8_sequence(bytes, i);
    if (ok)
      out.append(bytes.substr(i, n));
    else
      out.append("\xEF\xBF\xBD");
    // Moves past the whole ill-formed prefix, so "a", E2 82, "b" becomes "a", one U+FFFD and "b".
    i += n;
  }
  return out;
}

std::string unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or malformed escape such as "%2" or "%zz" stays as it is. "%20" gives 2 * 16 +
    // 0 = 32, a space.
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Checked only after decoding, as one character may be spread over several escapes, such as
  // %C3%A9.
  return lossy_utf8(bytes);
}

std::string quoted(std::string_view text) {
  std::string valid = lossy_utf8(text);
  std::string out = "\"";
  for (char c : valid) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters. They belong to valid sequences here and pass unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string auth_line(std::uint32_t uid) {
  std::string line = "AUTH EXTERNAL ";
  // EXTERNAL expects the decimal digits of the user id in hex: 1000 becomes 31303030.
  for (char digit : std::to_string(uid)) line += fmt::format("{:02x}", static_cast<unsigned>(digit));
  return line;
}

// ---- The connection ----

base::expected<int, std::string> socket(std::string_view entry) {
  if (!entry.starts_with("unix:")) return tl::unexpected(fmt::format("not a unix address: {}", entry));
  std::optional<base::expected<int, std::string>> result;
  // An entry holds key=value pairs. The first path or abstract name settles the result, whether
  // connecting worked or not; other keys are passed over.
  split(entry.substr(5), ',', [&](std::string_view pair) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    constexpr std::size_t room = sizeof address.sun_path;
    if (pair.starts_with("path=")) {
      std::string path = unescape(pair.substr(5));
      // A path as long as the array would leave no room for its terminating zero.
      if (path.size() >= room) {
        result = tl::unexpected(fmt::format("the socket path is too long: {}", path));
      } else {
        std::memcpy(address.sun_path, path.data(), path.size());
        result =
            connect_to(address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1));
      }
      return false;
    }
    if (pair.starts_with("abstract=")) {
      std::string name = unescape(pair.substr(9));
      if (name.size() >= room) {
        result = tl::unexpected(fmt::format("the abstract socket name is too long: {}", name));
      } else {
        // A leading zero byte, then the name, without a terminating zero.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        // Two bytes of family, the leading zero and the name. The length delimits an abstract
        // name, so a larger one would name a different socket.
        result = connect_to(address, static_cast<socklen_t>(name.size() + 3));
      }
      return false;
    }
    return true;
  });
  if (!result) return tl::unexpected(fmt::format("no path in the address {}", entry));
  return std::move(*result);
}

base::expected<Bus, std::string> Bus::connect(std::string_view address) {
  // Holds the most recent reason an entry was passed over, returned if none of them works.
  std::string report = fmt::format("no usable address in {}", quoted(address));
  std::optional<base::expected<Bus, std::string>> done;
  split(address, ';', [&](std::string_view entry) {
    // Allows for a separator at the end of the address.
    if (entry.empty()) return true;
    auto fd = socket(entry);
    if (!fd) {
      report = std::move(fd.error());
      return true;
    }
    // Owns the descriptor from here on, so each return below closes it unless the Bus was moved
    // out.
    Bus bus(*fd);
    timeval timeout{TIMEOUT_SECONDS, 0};
    // Set before the first exchange, so that a silent peer cannot hold up the authentication
    // either.
    if (::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
      done = tl::unexpected(wrenfold_rt::sys::error_text(errno));
      return false;
    }
    if (auto ok = bus.authenticate(); !ok) {
      // Once connected, a failed exchange ends the search. Only an entry that cannot be opened, or
      // one that refuses Hello, leads on to the next.
      done = tl::unexpected(std::move(ok.error()));
      return false;
    }
    // The bus accepts no other call on a connection before Hello.
    auto hello =
        bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello", {});
    if (!hello) {
      done = tl::unexpected(std::move(hello.error()));
      return false;
    }
    if (auto* refused = std::get_if<ErrorReply>(&*hello)) {
      report = fmt::format("Hello refused ({})", refused->name);
      return true;
    }
    done = std::move(bus);
    return false;
  });
  if (done) return std::move(*done);
  return tl::unexpected(std::move(report));
}

Bus& Bus::operator=(Bus&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaves -1 behind, so that the other object's destructor does not close the descriptor that
    // now belongs here.
    fd_ = std::exchange(other.fd_, -1);
    serial_ = other.serial_;
  }
  return *this;
}

Bus::~Bus() {
  if (fd_ >= 0) ::close(fd_);
}

base::expected<void, std::string> Bus::send(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Without this flag, writing to a closed connection would raise SIGPIPE, which by default ends
    // the process, instead of returning EPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      // A signal handler interrupted the call. A timeout arrives as a different error and is
      // returned.
      if (errno == EINTR) continue;
      return tl::unexpected(wrenfold_rt::sys::error_text(errno));
    }
    // A send may take only part of the bytes; the rest goes out in the next round.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

base::expected<void, std::string> Bus::read_exact(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd_, out, n);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(wrenfold_rt::sys::error_text(errno));
    }
    if (got == 0) return tl::unexpected(std::string(CLOSED));
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

base::expected<std::string, std::string> Bus::line() {
  std::string line;
  // Reads byte by byte, because anything taken beyond the end of the line would be lost to the
  // next reader.
  while (!line.ends_with("\r\n")) {
    if (line.size() >= MAX_AUTH_LINE) return tl::unexpected(std::string("an authentication line too long"));
    std::uint8_t byte;
    if (auto ok = read_exact(&byte, 1); !ok) return tl::unexpected(std::move(ok.error()));
    line += static_cast<char>(byte);
  }
  return line;
}

base::expected<void, std::string> Bus::authenticate() {
  // Appended in place: g++ 12 at -O3 warns falsely (-Wrestrict) of the
  // temporaries of a + b + c.
  std::string hello(1, '\0');
  // Follows the single zero byte that has to open the stream. The effective user id is the one the
  // kernel reports to the peer, which compares the two.
  hello += auth_line(::geteuid());
  hello += "\r\n";
  auto as_bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  if (auto ok = send(as_bytes(hello)); !ok) return ok;
  auto answer = line();
  if (!answer) return tl::unexpected(std::move(answer.error()));
  if (!answer->starts_with("OK ")) {
    return tl::unexpected(fmt::format("the bus refused this user ({})", lossy_utf8(base::trim(*answer))));
  }
  // This line gets no answer: from here on both sides send binary messages.
  return send(as_bytes("BEGIN\r\n"));
}

base::expected<Message, std::string> Bus::message() {
  std::uint8_t fixed[16];
  if (auto ok = read_exact(fixed, sizeof fixed); !ok) return tl::unexpected(std::move(ok.error()));
  if (fixed[0] != 'l' && fixed[0] != 'B') return tl::unexpected(std::string("not a D-Bus message"));
  Reader r(fixed, fixed[0] == 'l' ? Order::little : Order::big);
  // Passes the byte order, type, flags and version; the second skip passes the serial.
  r.skip(4);
  std::uint64_t body_length = *r.u32();
  r.skip(4);
  std::uint64_t fields_length = *r.u32();
  // Both lengths are the peer's: add them in 64 bits and check before
  // allocating.
  if (fields_length + body_length > MAX_MESSAGE)
    return tl::unexpected(std::string("a D-Bus message too long"));
  // Must round as parse() does, or its check of the total size would reject the message.
  std::uint64_t body_start = (16 + fields_length + 7) / 8 * 8;
  std::vector<std::uint8_t> bytes(body_start + body_length);
  std::memcpy(bytes.data(), fixed, sizeof fixed);
  if (auto ok = read_exact(bytes.data() + 16, bytes.size() - 16); !ok)
    return tl::unexpected(std::move(ok.error()));
  return parse(bytes);
}

base::expected<Reply, std::string> Bus::call(std::string_view destination, std::string_view path,
                                           std::string_view interface, std::string_view member,
                                           std::span<const Arg> args) {
  // Reached when the 32-bit counter wraps around.
  if (++serial_ == 0) serial_ = 1;  // 0 is no serial in D-Bus
  if (auto ok = send(method_call(serial_, destination, path, interface, member, args)); !ok) {
    return tl::unexpected(std::move(ok.error()));
  }
  for (int dropped = 0; dropped < MAX_DROPPED; ++dropped) {
    auto m = message();
    if (!m) return tl::unexpected(std::move(m.error()));
    // Signals carry no reply serial, and an empty optional differs from every number, so they are
    // skipped just as answers to other calls are.
    if (m->reply_serial != serial_) continue;
    // The byte order goes along with the body, as the caller needs it to read the values.
    if (m->type != TYPE_ERROR) return Returned{std::move(m->body), m->order};
    ErrorReply error{m->error_name.value_or(""), ""};
    // By convention an error's first argument, if it is a string, is a message for people. Without
    // one the message stays empty.
    if (m->signature && m->signature->starts_with('s')) {
      auto text = Reader(m->body, m->order).string();
      if (!text) return tl::unexpected(std::string(UNREADABLE));
      error.message = std::move(*text);
    }
    return error;
  }
  return tl::unexpected(std::string("no answer among the bus's messages"));
}

}  // namespace zl58_rt::rtkit

#endif
