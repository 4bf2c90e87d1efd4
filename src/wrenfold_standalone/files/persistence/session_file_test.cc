/*
 * Covers the session file from its exact bytes to its behaviour on disk. The codec tests build
 * JSON text from one complete document, change a single part and compare the result or the full
 * error message with its line and column. The disk tests save and load in a temporary folder and
 * look at what is left there after a success or a refusal. Messages are compared as whole strings
 * wherever the place can be computed, so a change of wording or of position shows up here.
 */
#include "wrenfold_standalone/files/persistence/session_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/temp_dir.h"
#include "wrenfold_standalone/files/persistence/files.h"

namespace wrenfold_standalone::persistence {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view APP = "com.quellmark.brackmoor";

// Read in binary mode so that the bytes compare exactly with the encoded text.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Values that are hard to write: quotes, a two-byte character, a tab, a control character, and
// plugin state with the bytes 0xff and 0. The length 8 takes the seven characters of {"v":1} and
// the 0xff; the zero appended after it makes nine bytes.
SessionFile sample() {
  SessionFile file;
  file.app_id = APP;
  file.config.output = devices::DeviceId{"Studio \"Pro\" \u00fc", 2, 4};
  file.config.output_channels = {2, 3};
  file.config.input = devices::DeviceId{"Mic", 1, 0};
  file.config.sample_rate = 48000;
  file.config.midi_inputs = {"Keys\t1", "Pads\x01"};
  file.config.midi_channel = 10;
  file.plugin_state = std::string("{\"v\":1}\xff", 8) + '\0';
  return file;
}

// A whole file around a "config" object's text.
std::string document(std::string_view config) {
  // Doubled braces are literal ones to the formatter. The result is a single line, so in tests
  // built on it a column is simply the number of bytes up to the fault.
  return fmt::format(R"({{"format":1,"app_id":"{}","config":{},"plugin_state":[]}})", APP, config);
}

constexpr std::string_view FULL_CONFIG =
    R"({"output":null,"output_channels":[0,1],"input":null,"input_channels":[0,0],"sample_rate":0,)"
    R"("buffer_frames":256,"midi_inputs":[],"auto_midi":true,"midi_channel":null})";

// `text` with the first `part` replaced by `by`.
std::string replaced(std::string_view text, std::string_view part, std::string_view by) {
  // A part that is not found fails the test; otherwise a case could pass on the unchanged text
  // without testing anything.
  std::string result(text);
  const auto at = result.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  if (at != std::string::npos) result.replace(at, part.size(), by);
  return result;
}
std::string without(std::string_view text, std::string_view part) { return replaced(text, part, ""); }

TEST(SessionFile, WritesCompactBytesInKeyOrder) {
  EXPECT_EQ(encode_session(sample()),
            "{\"format\":1,\"app_id\":\"com.quellmark.brackmoor\",\"config\":{\"output\":{\"name\":"
            "\"Studio \\\"Pro\\\" \u00fc\",\"input_channels\":2,\"output_channels\":4},\"output_channels\":[2,3],"
            "\"input\":{\"name\":\"Mic\",\"input_channels\":1,\"output_channels\":0},\"input_channels\":[0,0],"
            "\"sample_rate\":48000,\"buffer_frames\":256,\"midi_inputs\":[\"Keys\\t1\",\"Pads\\u0001\"],"
            "\"auto_midi\":true,\"midi_channel\":10},\"plugin_state\":[123,34,118,34,58,49,125,255,0]}");

  // Everything not set here shows the defaults: absent devices and an absent MIDI channel are
  // written as null, not left out.
  SessionFile bare;
  bare.app_id = APP;
  bare.config.auto_midi = false;
  EXPECT_EQ(encode_session(bare),
            "{\"format\":1,\"app_id\":\"com.quellmark.brackmoor\",\"config\":{\"output\":null,"
            "\"output_channels\":[0,1],\"input\":null,\"input_channels\":[0,0],\"sample_rate\":0,"
            "\"buffer_frames\":256,\"midi_inputs\":[],\"auto_midi\":false,\"midi_channel\":null},"
            "\"plugin_state\":[]}");

  SessionFile broken = sample();
  broken.config.midi_inputs = {"Keys\xff"};
  // "Keys" takes the indexes 0 to 3, so the bad byte is at 4.
  EXPECT_EQ(encode_session(broken).error(), "invalid UTF-8 byte at index 4: 0xFF");
}

TEST(SessionFile, SavedFileReadsBackTheSame) {
  base::TempDir dir;
  // Neither "state" nor "nested" exists yet; the save has to create both.
  const fs::path target = dir.path() / "state" / "nested" / "session.json";
  ASSERT_TRUE(save_session(target, sample()).has_value());
  EXPECT_EQ(contents(target), *encode_session(sample()));
  const auto loaded = load_session(target, APP);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, sample());
  const auto absent = load_session(dir.path() / "absent.json", APP);
  ASSERT_TRUE(absent.has_value()) << absent.error();
  EXPECT_EQ(*absent, std::nullopt);
}

TEST(SessionFile, SizeLimitIsExactlyEightMebibytes) {
  base::TempDir dir;
  std::string text = document(FULL_CONFIG);
  text.resize(SESSION_SIZE_LIMIT, ' ');  // white space after the value is allowed
  const fs::path path = dir.write("session.json", text);
  EXPECT_TRUE(load_session(path, APP).has_value());

  // The same text with one more space is refused, although the JSON in it is still valid.
  dir.write("session.json", text + ' ');
  EXPECT_EQ(load_session(path, APP).error(), SESSION_TOO_LARGE);
  // The refusal left the file on disk untouched.
  EXPECT_EQ(fs::file_size(path), SESSION_SIZE_LIMIT + 1);
}

TEST(SessionFile, MissingKeysFillInOrAreRefused) {
  const auto auto_midi = decode_session(document(without(FULL_CONFIG, ",\"auto_midi\":true")));
  ASSERT_TRUE(auto_midi.has_value()) << auto_midi.error();
  EXPECT_FALSE(auto_midi->config.auto_midi);  // not the initial setting

  // Here the absent key and a null mean the same, and the "auto_midi" that is present is still
  // read.
  const auto channel = decode_session(document(without(FULL_CONFIG, ",\"midi_channel\":null")));
  ASSERT_TRUE(channel.has_value()) << channel.error();
  EXPECT_EQ(channel->config.midi_channel, std::nullopt);
  EXPECT_TRUE(channel->config.auto_midi);

  // As the first key, "output" is cut with the comma after it, "input" with the comma before it,
  // so the rest stays valid JSON.
  const auto devices = decode_session(document(
      without(without(FULL_CONFIG, "\"output\":null,"), ",\"input\":null")));
  ASSERT_TRUE(devices.has_value()) << devices.error();
  EXPECT_EQ(devices->config.output, std::nullopt);

  const std::string no_buffer = document(without(FULL_CONFIG, ",\"buffer_frames\":256"));
  // The missing field is noticed at the brace that closes the config. Its index plus one is the
  // number of bytes read by then, which is the column.
  const std::size_t end_of_config = no_buffer.find("},\"plugin_state\"") + 1;
  EXPECT_EQ(decode_session(no_buffer).error(),
            fmt::format("missing field `buffer_frames` at line 1 column {}", end_of_config));

  // The inner device object is checked by its own list of fields: it has a name and inputs but no
  // outputs.
  const auto device = decode_session(
      document(replaced(FULL_CONFIG, R"("output":null)", R"("output":{"name":"A","input_channels":0})")));
  ASSERT_FALSE(device.has_value());
  EXPECT_TRUE(device.error().starts_with("missing field `output_channels` at line 1 column ")) << device.error();
  const auto state = decode_session(without(document(FULL_CONFIG), ",\"plugin_state\":[]"));
  ASSERT_FALSE(state.has_value());
  EXPECT_TRUE(state.error().starts_with("missing field `plugin_state` at ")) << state.error();
}

TEST(SessionFile, FaultsNameTheirPlace) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
    std::string place;  // the fault is found right after its first occurrence
  };
  const std::string full = document(FULL_CONFIG);
  // The root object and 31 brackets make 32 open levels, so the 32nd bracket is the one refused,
  // although the key before it is unknown and its value would be skipped.
  const std::string deep = "{\"deep\":" + std::string(40, '[') + std::string(40, ']') + "}";
  // Apart from the first case the texts are one line. The place ends where the reader noticed the
  // fault: after the second key for a duplicate, after the last digit for a number, after the
  // opening bracket for a wrong container, after the closing one for too few elements.
  const Case cases[] = {
      {"a key given twice", "{\n  \"format\": 1,\n  \"format\": 1\n}", "duplicate field `format`", ""},
      {"a key given twice in a device", document(R"({"output":{"name":"A","name":"B"}})"),
       "duplicate field `name`", R"("name":"A","name")"},
      {"deep nesting under an unknown key", deep, "recursion limit exceeded",
       "{\"deep\":" + std::string(32, '[')},
      {"a channel out of range", replaced(full, R"("input_channels":[0,0])", R"("input_channels":[0,70000])"),
       "invalid value: integer `70000`, expected u16", "[0,70000"},
      {"three channels", replaced(full, R"("input_channels":[0,0])", R"("input_channels":[0,0,0])"),
       "trailing elements, expected an array of length 2", "[0,0,0"},
      {"one channel", replaced(full, R"("input_channels":[0,0])", R"("input_channels":[0])"),
       "invalid length 1, expected an array of length 2", "[0]"},
      {"a byte out of range", replaced(full, R"("plugin_state":[])", R"("plugin_state":[1,256])"),
       "invalid value: integer `256`, expected u8", "[1,256"},
      {"a negative rate", replaced(full, R"("sample_rate":0)", R"("sample_rate":-1)"),
       "invalid value: integer `-1`, expected u32", R"("sample_rate":-1)"},
      {"a fraction", replaced(full, R"("sample_rate":0)", R"("sample_rate":1.0)"),
       "invalid type: floating point `1.0`, expected u32", R"("sample_rate":1.0)"},
      {"a string for a number", replaced(full, R"("sample_rate":0)", R"("sample_rate":"x")"),
       "invalid type: string \"x\", expected u32", R"("sample_rate":"x")"},
      {"null for a required value", replaced(full, R"("sample_rate":0)", R"("sample_rate":null)"),
       "invalid type: null, expected u32", R"("sample_rate":null)"},
      {"a map for a list", replaced(full, R"("midi_inputs":[])", R"("midi_inputs":{})"),
       "invalid type: map, expected a sequence", R"("midi_inputs":{)"},
      {"a number for a device", replaced(full, R"("output":null)", R"("output":7)"),
       "invalid type: integer `7`, expected struct DeviceId", R"("output":7)"},
      {"an array form too short", "[1,2", "invalid type: integer `2`, expected a string", "[1,2"},
      {"a number", " 5 ", "invalid type: integer `5`, expected struct SessionFile", " 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = decode_session(c.text);
    ASSERT_FALSE(read.has_value());
    // The offset just past the place, which on a single line equals the column.
    const std::size_t end = c.text.find(c.place) + c.place.size();
    // An empty place marks the text of three lines. Its third line starts with two spaces and the
    // eight characters of "format" in quotes, so the column is 10.
    const std::string expected = c.place.empty() ? c.message + " at line 3 column 10"
                                                 : fmt::format("{} at line 1 column {}", c.message, end);
    EXPECT_EQ(read.error(), expected);
  }

  // The reader's own syntax messages carry the place the same way.
  const auto trailing = decode_session(document(FULL_CONFIG) + "\n x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_TRUE(trailing.error().ends_with(" at line 2 column 2")) << trailing.error();
  EXPECT_FALSE(trailing.error().starts_with("[json")) << trailing.error();
  // The text ends after 10 characters, and the place must not lie beyond that end.
  const auto cut = decode_session("{\"format\":");
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().ends_with(" at line 1 column 10")) << cut.error();
}

TEST(SessionFile, ReadsArraysAndSkipsUnknownKeys) {
  const SessionFile expected = sample();
  // A record may be an array of its fields in order. The file, its config and the output device
  // are arrays here, while the input device is an object, so the two forms mix.
  const std::string arrays =
      "[1,\"com.quellmark.brackmoor\",[[\"Studio \\\"Pro\\\" \u00fc\",2,4],[2,3],"
      "{\"name\":\"Mic\",\"input_channels\":1,\"output_channels\":0},[0,0],48000,256,"
      "[\"Keys\\t1\",\"Pads\\u0001\"],true,10],[123,34,118,34,58,49,125,255,0]]";
  EXPECT_EQ(decode_session(arrays), expected);

  // The unknown "note" holds "format" twice. Neither may count as a duplicate or reach the real
  // field.
  const std::string unknown =
      "{\"note\":{\"format\":[1,{\"x\":null}],\"format\":2},\"format\":1,\"app_id\":\"com.quellmark.brackmoor\","
      "\"config\":{\"output\":{\"name\":\"Studio \\\"Pro\\\" \u00fc\",\"colour\":\"red\",\"input_channels\":2,"
      "\"output_channels\":4},\"output_channels\":[2,3],\"input\":[\"Mic\",1,0],\"input_channels\":[0,0],"
      "\"sample_rate\":48000,\"buffer_frames\":256,\"midi_inputs\":[\"Keys\\t1\",\"Pads\\u0001\"],"
      "\"latency\":1.5,\"auto_midi\":true,\"midi_channel\":10},\"plugin_state\":[123,34,118,34,58,49,125,255,0],"
      "\"extra\":[[],{}]}";
  EXPECT_EQ(decode_session(unknown), expected);

  // The config has 2 of its 9 elements. The array form has no keys to tell which are left out, so
  // optional fields must be given too. Column 19 is the bracket that closes the config.
  const auto short_config = decode_session("[1,\"a\",[null,[0,1]],[]]");
  ASSERT_FALSE(short_config.has_value());
  EXPECT_EQ(short_config.error(), "invalid length 2, expected struct Config with 9 elements at line 1 column 19");
}

TEST(SessionFile, OtherFormatOrApplicationIsRefused) {
  base::TempDir dir;
  const fs::path path = dir.path() / "session.json";
  // Removing the pair leaves a comma right after the brace; the new pair goes in at index 1,
  // before that comma, and the text is valid again with format 2.
  dir.write("session.json", without(document(FULL_CONFIG), "\"format\":1").insert(1, "\"format\":2"));
  EXPECT_EQ(load_session(path, APP).error(), SESSION_MISMATCH);
  dir.write("session.json", document(FULL_CONFIG));
  EXPECT_EQ(load_session(path, "com.example.other").error(), SESSION_MISMATCH);
  EXPECT_TRUE(load_session(path, APP).has_value());

  // A file cut short fails in the decoder, before format and application are compared, so it gets
  // the other text.
  dir.write("session.json", "{\"format\":1,");
  const auto cut = load_session(path, APP);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().starts_with(SESSION_UNREADABLE)) << cut.error();

  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(load_session(path, APP).error(), NOT_REGULAR);
  fs::remove(path);
  // A FIFO opens without waiting for a writer, and is refused.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_EQ(load_session(path, APP).error(), NOT_REGULAR);
}

TEST(SessionFile, SaveRefusalsWriteNothing) {
  base::TempDir dir;
  SessionFile huge = sample();
  // The byte 0x7f is written as "127,", so 4,194,304 bytes become more than 16 million, about
  // twice the limit.
  huge.plugin_state.assign(SESSION_SIZE_LIMIT / 2, '\x7f');  // four bytes of text each
  EXPECT_EQ(save_session(dir.path() / "session.json", huge).error(), "Session exceeds the size limit.");
  EXPECT_EQ(save_session("session.json", sample()).error(), "Session file needs a parent directory");
  SessionFile broken = sample();
  // The first byte of a two-byte character with nothing after it.
  broken.app_id = "\xc3";
  EXPECT_EQ(save_session(dir.path() / "session.json", broken).error(), "incomplete UTF-8 string; last byte: 0xC3");
  // None of the three refusals left a file, a temporary one included.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SessionFile, AnAbandonedWriterRefusesEverySave) {
  base::TempDir dir;
  const fs::path target = dir.write("session.json", "previous");
  base::PoisonMutex writer;
  // The exception unwinds through the held lock, which is what poisons the mutex.
  try {
    const auto held = writer.lock();
    throw std::runtime_error("a save failed half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(save_session_with(writer, target, sample()).error(), SESSION_WRITER_FAILED);
  // The second try shows that a refused save does not clear the poison.
  EXPECT_EQ(save_session_with(writer, target, sample()).error(), SESSION_WRITER_FAILED);
  EXPECT_EQ(contents(target), "previous");
}

TEST(SessionFile, TheSavedFileIsTheOwnersAlone) {
  base::TempDir dir;
  const fs::path target = dir.write("session.json", "previous");
  // The old file is open to everyone, so 0600 afterwards proves that the mode comes from the new
  // file and is not taken over from the one replaced.
  fs::permissions(target, fs::perms::all);
  ASSERT_TRUE(save_session(target, sample()).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Just the session file: the temporary one became it through the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace wrenfold_standalone::persistence
