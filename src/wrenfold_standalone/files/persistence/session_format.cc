/*
 * Turns a SessionFile into compact JSON text and back. Writing appends piece by piece in a fixed
 * key order and stops at the first string that is not UTF-8. Reading builds no document tree: the
 * JSON reader sends events to a handler, which keeps a stack of the open objects and arrays, finds
 * from its top where the next value goes, and stores the value in the result or stops with a
 * message. The iterators tell the handler how far the text was read, which gives its messages
 * their line and column.
 */
#include "wrenfold_standalone/files/persistence/session_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/io/json.h"

namespace wrenfold_standalone::persistence {
namespace {

using nlohmann::json;
using tl::unexpected;

// ---- Writing

// A string as JSON; fails on text that is not UTF-8.
base::expected<void, std::string> append_string(std::string& out, std::string_view text) {
  try {
    // The library's dump adds the quotes and escapes, and throws on invalid UTF-8 in its default
    // mode.
    out += json(text).dump();
  } catch (const json::exception& error) {
    return unexpected(base::json::reader_text(error));
  }
  return {};
}

template <typename T>
void append_number(std::string& out, T number) {
  // Enough for the longest 64-bit integer, 20 characters with its sign, so the conversion cannot
  // run out of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

void append_pair(std::string& out, const std::array<std::uint16_t, 2>& pair) {
  out += '[';
  append_number(out, pair[0]);
  out += ',';
  append_number(out, pair[1]);
  out += ']';
}

// On failure `out` keeps the part already written; encode_session then drops the whole text.
base::expected<void, std::string> append_device(std::string& out, const std::optional<devices::DeviceId>& device) {
  if (!device) {
    out += "null";
    return {};
  }
  out += "{\"name\":";
  if (auto written = append_string(out, device->name); !written) return written;
  out += ",\"input_channels\":";
  append_number(out, device->input_channels);
  out += ",\"output_channels\":";
  append_number(out, device->output_channels);
  out += '}';
  return {};
}

// Keys are written in the order of CONFIG_FIELDS. Every key is written, with null for an absent
// value, so a saved file does not depend on what the reader fills in.
base::expected<void, std::string> append_config(std::string& out, const Config& config) {
  out += "{\"output\":";
  if (auto written = append_device(out, config.output); !written) return written;
  out += ",\"output_channels\":";
  append_pair(out, config.output_channels);
  out += ",\"input\":";
  if (auto written = append_device(out, config.input); !written) return written;
  out += ",\"input_channels\":";
  append_pair(out, config.input_channels);
  out += ",\"sample_rate\":";
  append_number(out, config.sample_rate);
  out += ",\"buffer_frames\":";
  append_number(out, config.buffer_frames);
  out += ",\"midi_inputs\":[";
  for (std::size_t i = 0; i < config.midi_inputs.size(); ++i) {
    if (i != 0) out += ',';
    if (auto written = append_string(out, config.midi_inputs[i]); !written) return written;
  }
  out += "],\"auto_midi\":";
  out += config.auto_midi ? "true" : "false";
  out += ",\"midi_channel\":";
  if (config.midi_channel) {
    append_number(out, unsigned{*config.midi_channel});
  } else {
    out += "null";
  }
  out += '}';
  return {};
}

// ---- Reading

// What a value in the document is read into.
enum class Slot : std::uint8_t {
  ROOT,
  FORMAT,
  APP_ID,
  CONFIG,
  PLUGIN_STATE,
  OUTPUT,
  OUTPUT_CHANNELS,
  INPUT,
  INPUT_CHANNELS,
  SAMPLE_RATE,
  BUFFER_FRAMES,
  MIDI_INPUTS,
  AUTO_MIDI,
  MIDI_CHANNEL,
  DEVICE_NAME,
  DEVICE_INPUTS,
  DEVICE_OUTPUTS,
  CHANNEL,     // an element of a channel pair
  MIDI_INPUT,  // an element of "midi_inputs"
  BYTE,        // an element of "plugin_state"
  SKIP,        // the value of an unknown key
};

// One key of a record. Its index in the table serves twice: as its bit in Frame::seen for an
// object, and as its position when the record is given as an array. `required` matters for objects
// only.
struct Field {
  std::string_view key;
  Slot slot;
  bool required;
};

struct Record {
  std::string_view name;  // as messages name the expected value
  std::span<const Field> fields;
};

// The order is part of the format, because the array form is read by position: moving an entry
// changes what such files mean.
constexpr Field FILE_FIELDS[] = {
    {"format", Slot::FORMAT, true},
    {"app_id", Slot::APP_ID, true},
    {"config", Slot::CONFIG, true},
    {"plugin_state", Slot::PLUGIN_STATE, true},
};
// The four optional fields may be missing from an object; open() sets what they then hold.
constexpr Field CONFIG_FIELDS[] = {
    {"output", Slot::OUTPUT, false},
    {"output_channels", Slot::OUTPUT_CHANNELS, true},
    {"input", Slot::INPUT, false},
    {"input_channels", Slot::INPUT_CHANNELS, true},
    {"sample_rate", Slot::SAMPLE_RATE, true},
    {"buffer_frames", Slot::BUFFER_FRAMES, true},
    {"midi_inputs", Slot::MIDI_INPUTS, true},
    {"auto_midi", Slot::AUTO_MIDI, false},
    {"midi_channel", Slot::MIDI_CHANNEL, false},
};
constexpr Field DEVICE_FIELDS[] = {
    {"name", Slot::DEVICE_NAME, true},
    {"input_channels", Slot::DEVICE_INPUTS, true},
    {"output_channels", Slot::DEVICE_OUTPUTS, true},
};
constexpr Record FILE_RECORD{"struct SessionFile", FILE_FIELDS};
constexpr Record CONFIG_RECORD{"struct Config", CONFIG_FIELDS};
constexpr Record DEVICE_RECORD{"struct DeviceId", DEVICE_FIELDS};

// The largest value of an unsigned slot, and its name in messages.
struct Range {
  std::uint64_t max;
  std::string_view name;
};
// None for a slot that takes no unsigned number, which the callers use to tell a wrong type from a
// value out of range.
std::optional<Range> unsigned_range(Slot slot) {
  switch (slot) {
    case Slot::FORMAT:
    case Slot::SAMPLE_RATE:
    case Slot::BUFFER_FRAMES: return Range{std::numeric_limits<std::uint32_t>::max(), "u32"};
    case Slot::DEVICE_INPUTS:
    case Slot::DEVICE_OUTPUTS:
    case Slot::CHANNEL: return Range{std::numeric_limits<std::uint16_t>::max(), "u16"};
    case Slot::MIDI_CHANNEL:
    case Slot::BYTE: return Range{std::numeric_limits<std::uint8_t>::max(), "u8"};
    default: return std::nullopt;
  }
}

// The expected value of a slot as messages name it.
std::string_view expectation(Slot slot) {
  // Numeric slots share their names with the range messages, so both say "u16" for a channel.
  if (const auto range = unsigned_range(slot)) return range->name;
  switch (slot) {
    case Slot::ROOT: return FILE_RECORD.name;
    case Slot::CONFIG: return CONFIG_RECORD.name;
    case Slot::OUTPUT:
    case Slot::INPUT: return DEVICE_RECORD.name;
    case Slot::APP_ID:
    case Slot::DEVICE_NAME:
    case Slot::MIDI_INPUT: return "a string";
    case Slot::AUTO_MIDI: return "a boolean";
    case Slot::OUTPUT_CHANNELS:
    case Slot::INPUT_CHANNELS: return "an array of length 2";
    case Slot::PLUGIN_STATE:
    case Slot::MIDI_INPUTS: return "a sequence";
    // Left for SKIP alone, which accepts any value and so does not get into a message.
    default: return "nothing";
  }
}

// A stretch of the document being read: a record (as an object or an array),
// a list of elements, or a value being skipped.
struct Frame {
  enum class Kind : std::uint8_t { OBJECT, ARRAY, LIST, SKIP } kind;
  const Record* record = nullptr;  // OBJECT and ARRAY
  // With one bit for each field a record may have at most 32 of them; the longest has 9.
  std::uint32_t seen = 0;          // OBJECT: one bit for each field given
  std::size_t count = 0;           // ARRAY and LIST: elements so far
  // Set by each key event and read by the value event that follows it.
  Slot pending = Slot::SKIP;       // OBJECT: where the value after the key goes
  Slot element = Slot::SKIP;       // LIST: what each element is
  // Points into the file being built. It stays valid because the config is set up before its
  // devices are opened, and is not set up a second time: a repeated key is refused.
  devices::DeviceId* device = nullptr;             // a device record
  std::array<std::uint16_t, 2>* pair = nullptr;    // a channel pair
};

// Points into the text and records how far the reader has read, so that
// events can be placed in the text.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The begin and end iterators share one `read_to`. Making or copying an iterator does not change
  // it; only an increment does.
  CountingIterator(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *read_to_ = ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Compares positions only, which is how the reader finds the end of the text.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  const char** read_to_;
};

// Builds a SessionFile from the reader's events, checking as it goes. Any
// fault stops the reader with the fault's message and offset.
class Reader : public nlohmann::json_sax<json> {
 public:
  explicit Reader(std::string_view text) : text_(text), read_to_(text.data()) {}

  // The iterators write through this address, so the Reader must stay where it is while the text
  // is parsed.
  const char** read_to() { return &read_to_; }
  SessionFile& file() { return file_; }
  // "<message> at line L column C".
  std::string error() const {
    const std::string_view before = text_.substr(0, error_offset_);
    const auto line_start = before.rfind('\n');
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t column = line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
    return fmt::format("{} at line {} column {}", message_, line, column);
  }

  // Null clears the three optional values and is a wrong type for any other known field.
  bool null() override {
    const auto slot = next_slot();
    if (!slot) return false;
    switch (*slot) {
      case Slot::OUTPUT: file_.config.output.reset(); return true;
      case Slot::INPUT: file_.config.input.reset(); return true;
      case Slot::MIDI_CHANNEL: file_.config.midi_channel.reset(); return true;
      case Slot::SKIP: return true;
      default: return wrong_type(*slot, json(nullptr));
    }
  }

  bool boolean(bool value) override {
    const auto slot = next_slot();
    if (!slot) return false;
    if (*slot == Slot::AUTO_MIDI) {
      file_.config.auto_midi = value;
      return true;
    }
    // A skipped value is accepted whatever its type; the same holds in the other handlers.
    return *slot == Slot::SKIP || wrong_type(*slot, json(value));
  }

  // The reader calls this for integers written with a minus sign; the others go to
  // number_unsigned. So a slot that takes unsigned numbers gets a value out of its range here,
  // such as -1 for "sample_rate".
  bool number_integer(json::number_integer_t value) override {
    const AtNumber number(*this);
    const auto slot = next_slot();
    if (!slot) return false;
    if (*slot == Slot::SKIP) return true;
    if (const auto range = unsigned_range(*slot)) {
      return fail(fmt::format("invalid value: integer `{}`, expected {}", value, range->name));
    }
    return wrong_type(*slot, json(value));
  }

  bool number_unsigned(json::number_unsigned_t value) override {
    const AtNumber number(*this);
    const auto slot = next_slot();
    if (!slot) return false;
    if (*slot == Slot::SKIP) return true;
    const auto range = unsigned_range(*slot);
    if (!range) return wrong_type(*slot, json(value));
    // Checked before the casts below, which would cut the value silently: 70000 as a 16-bit number
    // would become 4464.
    if (value > range->max) {
      return fail(fmt::format("invalid value: integer `{}`, expected {}", value, range->name));
    }
    switch (*slot) {
      case Slot::FORMAT: file_.format = static_cast<std::uint32_t>(value); break;
      case Slot::SAMPLE_RATE: file_.config.sample_rate = static_cast<std::uint32_t>(value); break;
      case Slot::BUFFER_FRAMES: file_.config.buffer_frames = static_cast<std::uint32_t>(value); break;
      // A number opens no frame of its own, so the top is still the device that holds it.
      case Slot::DEVICE_INPUTS: top().device->input_channels = static_cast<std::uint16_t>(value); break;
      case Slot::DEVICE_OUTPUTS: top().device->output_channels = static_cast<std::uint16_t>(value); break;
      // next_slot() has already counted this element, so its index is one less. It also refuses a
      // third element, which keeps the index at 0 or 1.
      case Slot::CHANNEL: (*top().pair)[top().count - 1] = static_cast<std::uint16_t>(value); break;
      case Slot::MIDI_CHANNEL: file_.config.midi_channel = static_cast<std::uint8_t>(value); break;
      case Slot::BYTE: file_.plugin_state += static_cast<char>(value); break;
      default: break;
    }
    return true;
  }

  // A number with a fraction or an exponent comes here even when it is whole, so 1.0 is refused
  // for an integer. An integer too large for 64 bits arrives as a float too.
  bool number_float(json::number_float_t value, const json::string_t&) override {
    const AtNumber number(*this);
    const auto slot = next_slot();
    if (!slot) return false;
    return *slot == Slot::SKIP || wrong_type(*slot, json(value));
  }

  bool string(json::string_t& value) override {
    const auto slot = next_slot();
    if (!slot) return false;
    switch (*slot) {
      case Slot::APP_ID: file_.app_id = std::move(value); return true;
      case Slot::DEVICE_NAME: top().device->name = std::move(value); return true;
      case Slot::MIDI_INPUT: file_.config.midi_inputs.push_back(std::move(value)); return true;
      case Slot::SKIP: return true;
      default: return wrong_type(*slot, json(value));
    }
  }

  // JSON text produces no such event, but the interface requires the function.
  bool binary(json::binary_t&) override { return fail("binary values are not JSON"); }

  // The empty value serves only to name the type if an object is refused here.
  bool start_object(std::size_t) override { return open(Frame::Kind::OBJECT, json::object()); }
  bool start_array(std::size_t) override { return open(Frame::Kind::ARRAY, json::array()); }

  bool key(json::string_t& key) override {
    Frame& frame = top();
    // Keys inside a skipped object have no meaning, so they may repeat or equal known names.
    if (frame.kind == Frame::Kind::SKIP) return true;
    const auto& fields = frame.record->fields;
    const auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == key; });
    if (field == fields.end()) {
      // Without this the value would go to the slot of the key before it.
      frame.pending = Slot::SKIP;
      return true;
    }
    // "config", at index 2 of the file's fields, has the bit 4.
    const std::uint32_t bit = 1u << (field - fields.begin());
    // Refused at the key, before its value can overwrite the first one.
    if (frame.seen & bit) return fail(fmt::format("duplicate field `{}`", key));
    frame.seen |= bit;
    frame.pending = field->slot;
    return true;
  }

  bool end_object() override {
    const Frame& frame = top();
    if (frame.kind == Frame::Kind::OBJECT) {
      const auto& fields = frame.record->fields;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // Optional fields that were not seen pass and keep what open() gave them. A skipped object
        // is not checked at all.
        if (fields[i].required && !(frame.seen & (1u << i))) {
          return fail(fmt::format("missing field `{}`", fields[i].key));
        }
      }
    }
    frames_.pop_back();
    return true;
  }

  bool end_array() override {
    const Frame& frame = top();
    // Only too few elements can be found here, since next_slot() stops at the first one too many.
    // The array form needs all fields, the optional ones included.
    if (frame.kind == Frame::Kind::ARRAY && frame.count < frame.record->fields.size()) {
      return fail(fmt::format("invalid length {}, expected {} with {} elements", frame.count, frame.record->name,
                              frame.record->fields.size()));
    }
    // Other lists may have any length, zero included.
    if (frame.kind == Frame::Kind::LIST && frame.element == Slot::CHANNEL && frame.count < 2) {
      return fail(fmt::format("invalid length {}, expected an array of length 2", frame.count));
    }
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    // The reader's text without its tag and its own position, which is
    // given again in the form of the other messages.
    const std::string text = base::json::reader_text(error);
    std::string_view message = text;
    // Syntax errors carry a position before the first ": "; an error of another kind is kept
    // whole.
    if (message.starts_with("parse error")) {
      if (const auto colon = message.find(": "); colon != std::string_view::npos) message.remove_prefix(colon + 2);
    }
    message_ = message;
    // At an unexpected end the reader's position can lie one past the text, and error() must not
    // point beyond it.
    error_offset_ = std::min(position, text_.size());
    return false;
  }

 private:
  Frame& top() { return frames_.back(); }

  // Returns false so that a handler can return the call itself; false makes the reader stop
  // without another event, and the message stays.
  bool fail(std::string message) {
    message_ = std::move(message);
    error_offset_ = static_cast<std::size_t>(read_to_ - text_.data());
    // At a number the reader has read one character past it, unless the
    // text ended there: the place is the number's last digit.
    if (at_number_ && error_offset_ > 0 && (text_[error_offset_ - 1] < '0' || text_[error_offset_ - 1] > '9')) {
      // For "[0,70000]" the closing bracket has been read as well; one step back puts the place
      // after the last 0.
      --error_offset_;
    }
    return false;
  }

  // Marks the events of numbers while they are handled.
  class AtNumber {
   public:
    explicit AtNumber(Reader& reader) : reader_(reader) { reader_.at_number_ = true; }
    // Clears the mark on every way out of a handler, so that a later fault at a key or bracket is
    // not moved back.
    ~AtNumber() { reader_.at_number_ = false; }
    AtNumber(const AtNumber&) = delete;
    AtNumber& operator=(const AtNumber&) = delete;

   private:
    Reader& reader_;
  };

  bool wrong_type(Slot slot, const json& value) {
    return fail(fmt::format("invalid type: {}, expected {}", base::json::describe(value), expectation(slot)));
  }

  // Where the next value goes, advancing the position in an array.
  std::optional<Slot> next_slot() {
    // No frame is open before the outermost value. After it has closed the reader accepts only
    // white space, so this is not reached a second time.
    if (frames_.empty()) return Slot::ROOT;
    Frame& frame = top();
    switch (frame.kind) {
      case Frame::Kind::OBJECT: return frame.pending;
      case Frame::Kind::SKIP: return Slot::SKIP;
      case Frame::Kind::ARRAY:
        if (frame.count == frame.record->fields.size()) {
          fail(fmt::format("trailing elements, expected {} with {} elements", frame.record->name,
                           frame.record->fields.size()));
          return std::nullopt;
        }
        // Counted before the value is read, so a nested record or list finds its parent already
        // moved on.
        return frame.record->fields[frame.count++].slot;
      case Frame::Kind::LIST:
        if (frame.element == Slot::CHANNEL && frame.count == 2) {
          fail("trailing elements, expected an array of length 2");
          return std::nullopt;
        }
        ++frame.count;
        return frame.element;
    }
    return std::nullopt;
  }

  // An object or array begins: a record, a list, or a value to skip.
  bool open(Frame::Kind kind, const json& empty) {
    // Skipped values count towards the depth too, so unknown keys cannot make the stack grow
    // without limit.
    if (frames_.size() >= static_cast<std::size_t>(base::json::MAX_DEPTH)) return fail("recursion limit exceeded");
    const auto slot = next_slot();
    if (!slot) return false;
    Frame frame{.kind = kind};
    const bool array = kind == Frame::Kind::ARRAY;
    switch (*slot) {
      // A skipped object or array still gets a frame, so that its end event has something to
      // remove and the parent continues in the right place.
      case Slot::SKIP: frame.kind = Frame::Kind::SKIP; break;
      case Slot::ROOT: frame.record = &FILE_RECORD; break;
      case Slot::CONFIG:
        frame.record = &CONFIG_RECORD;
        // Set as a whole before any key is read: an optional key that is missing leaves its value
        // from here.
        file_.config = Config::initial();
        file_.config.auto_midi = false;  // what a file without the key means
        break;
      case Slot::OUTPUT:
      case Slot::INPUT: {
        // A new device takes the place of any earlier one, and its fields are then filled through
        // the frame.
        auto& device = *slot == Slot::OUTPUT ? file_.config.output : file_.config.input;
        device.emplace();
        frame.record = &DEVICE_RECORD;
        frame.device = &*device;
        break;
      }
      case Slot::OUTPUT_CHANNELS:
      case Slot::INPUT_CHANNELS:
        // A channel pair has no keys, so an object is refused, as it is for the two lists below.
        if (!array) return wrong_type(*slot, empty);
        frame.kind = Frame::Kind::LIST;
        frame.element = Slot::CHANNEL;
        frame.pair = *slot == Slot::OUTPUT_CHANNELS ? &file_.config.output_channels : &file_.config.input_channels;
        break;
      case Slot::MIDI_INPUTS:
        if (!array) return wrong_type(*slot, empty);
        frame.kind = Frame::Kind::LIST;
        frame.element = Slot::MIDI_INPUT;
        break;
      case Slot::PLUGIN_STATE:
        if (!array) return wrong_type(*slot, empty);
        frame.kind = Frame::Kind::LIST;
        frame.element = Slot::BYTE;
        break;
      default: return wrong_type(*slot, empty);
    }
    // May move the other frames in memory, so handlers take top() anew for each event and keep no
    // reference to a frame between events.
    frames_.push_back(frame);
    return true;
  }

  std::string_view text_;
  // Moved by the iterators, not by this class; its distance from the start of the text is the
  // offset of a fault.
  const char* read_to_;
  std::vector<Frame> frames_;
  SessionFile file_;
  std::string message_;
  std::size_t error_offset_ = 0;
  bool at_number_ = false;
};

}  // namespace

void debug_append(std::string& out, const SessionFile& file) {
  // Copied to unsigned bytes so that the state is passed on as numbers from 0 to 255 and not as
  // text.
  const std::vector<std::uint8_t> bytes(file.plugin_state.begin(), file.plugin_state.end());
  debug_text::Fields(out, "SessionFile")("format", file.format)("app_id", file.app_id)("config", file.config)(
      "plugin_state", bytes);
}

base::expected<std::string, std::string> encode_session(const SessionFile& file) {
  std::string out = "{\"format\":";
  append_number(out, file.format);
  out += ",\"app_id\":";
  if (auto written = append_string(out, file.app_id); !written) return unexpected(written.error());
  out += ",\"config\":";
  if (auto written = append_config(out, file.config); !written) return unexpected(written.error());
  out += ",\"plugin_state\":[";
  for (std::size_t i = 0; i < file.plugin_state.size(); ++i) {
    if (i != 0) out += ',';
    // Goes through unsigned char because a plain char may be signed: the byte 0xff would then be
    // -1, but has to be written as 255.
    append_number(out, unsigned{static_cast<unsigned char>(file.plugin_state[i])});
  }
  out += "]}";
  return out;
}

base::expected<SessionFile, std::string> decode_session(std::string_view text) {
  Reader reader(text);
  // Parsing is strict by default: anything but white space after the value is an error. The result
  // is true only when the syntax is valid and no handler refused an event.
  const bool read = json::sax_parse(CountingIterator(text.data(), reader.read_to()),
                                    CountingIterator(text.data() + text.size(), reader.read_to()), &reader);
  if (!read) return unexpected(reader.error());
  // The format number and application are not compared here; load_session does that.
  return std::move(reader.file());
}

}  // namespace wrenfold_standalone::persistence
