/*
 * Tests the readers that turn JSON arguments into typed values, and the helpers that read and
 * create local files. The argument tests run tables of cases and compare whole errors, so the
 * wording of a refusal is part of what they fix. The file tests work in a temporary directory and
 * expect POSIX modes and system messages. Two of them set the umask first, because the modes they
 * expect depend on it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/temp_dir.h"
#include "zl58_plugin/core/agent/args.h"
#include "zl58_plugin/core/agent/audio.h"

namespace zl58_plugin::agent::audio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// Binary mode and a whole-buffer copy bring back NUL bytes and line ends as they are on disk.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets the process's umask while it lives.
class Umask {
 public:
  // umask() returns the mask it replaces, which is the only way to learn it, so the old one is
  // kept here for the destructor. The mask belongs to the whole process, and a failed assertion
  // that leaves the test early still restores it.
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // The struct starts zeroed, so a failed stat reports a failure and yields mode 0 rather than
  // garbage.
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Drops the file type bits and keeps the permission, set-id and sticky bits.
  return info.st_mode & 07777;
}

TEST(AudioArgs, PathTakesAnAbsoluteTextAsWritten) {
  struct Case {
    Json arguments;
    std::string error;  // empty: read
  };
  // The first case keeps "..", "~", inner spaces and the trailing space, so nothing is normalised,
  // expanded or trimmed. For the same reason " /a" is not absolute. The relative text with U+009B
  // gets the control character message, which fixes the order of the two checks. Null, an absent
  // key and arguments that are not an object all count as not given.
  const Case cases[] = {
      {Json::parse(R"({"p": "/a/../b c/~x "})"), ""},
      {Json::parse(R"({"p": "data/x.json"})"), "`p` is an absolute path"},
      {Json::parse(R"({"p": ""})"), "`p` is an absolute path"},
      {Json::parse(R"({"p": " /a"})"), "`p` is an absolute path"},
      {Json::parse(R"({"p": "/tmp/x/a\u0000b"})"), "`p` holds the control character U+0000; a path holds none"},
      {Json::parse(R"({"p": "/a\nb"})"), "`p` holds the control character U+000A; a path holds none"},
      {Json::parse(R"({"p": "/a/\u007f"})"), "`p` holds the control character U+007F; a path holds none"},
      {Json::parse(R"({"p": "a\u009b"})"), "`p` holds the control character U+009B; a path holds none"},
      {Json::parse(R"({"p": 5})"), "`p` must be a string"},
      {Json::parse(R"({"p": null})"), "`p` is required"},
      {Json::object(), "`p` is required"},
      {Json::parse("[1]"), "`p` is required"},
  };
  for (const Case& c : cases) {
    const auto read = path(c.arguments, "p");
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << c.arguments.dump();
      EXPECT_EQ(*read, fs::path("/a/../b c/~x "));
    } else {
      ASSERT_FALSE(read.has_value()) << c.arguments.dump();
      EXPECT_EQ(read.error(), ApiError::params(c.error)) << c.arguments.dump();
    }
  }
}

TEST(AudioArgs, NumberTakesAFiniteNumberOrTheDefault) {
  struct Case {
    Json value;  // null: not given
    double read;
    bool refused;
  };
  // Null stands for not given and yields the default. The largest 64-bit integer is accepted and
  // rounds to the nearest double. Text and booleans are not converted to numbers. Infinity can be
  // built only in code, as JSON text has no form for it.
  const Case cases[] = {
      {nullptr, 2.5, false},
      {5, 5.0, false},
      {-0.25, -0.25, false},
      {std::numeric_limits<std::uint64_t>::max(), 18446744073709551615.0, false},
      {"5", 0, true},
      {true, 0, true},
      {Json::array({1}), 0, true},
      {std::numeric_limits<double>::infinity(), 0, true},
  };
  for (const Case& c : cases) {
    const auto read = number(Json{{"seconds", c.value}}, "seconds", 2.5);
    if (c.refused) {
      ASSERT_FALSE(read.has_value()) << c.value.dump();
      EXPECT_EQ(read.error(), ApiError::params("`seconds` is a finite number"));
    } else {
      EXPECT_EQ(read, c.read) << c.value.dump();
    }
  }
  EXPECT_EQ(number(Json::object(), "seconds", 2.5), 2.5);
}

// Neither the text "false" nor the number 0 passes for a boolean; only null gives the default.
TEST(AudioArgs, FlagTakesABooleanOrTheDefault) {
  struct Case {
    Json value;
    std::optional<bool> read;  // none: refused
  };
  const Case cases[] = {{nullptr, true}, {false, false}, {true, true}, {"false", std::nullopt}, {0, std::nullopt}};
  for (const Case& c : cases) {
    const auto read = flag_arg(Json{{"include_image", c.value}}, "include_image", true);
    if (c.read) {
      EXPECT_EQ(read, *c.read) << c.value.dump();
    } else {
      EXPECT_EQ(read.error(), ApiError::params("`include_image` must be true or false")) << c.value.dump();
    }
  }
}

TEST(AudioArgs, EitherTakesAWordTrimmedInAnyLetterCase) {
  const std::string refusal = "`calibration` is DRAWN or MEASURED or MEASURED, PERFECT TUNING";
  struct Case {
    Json value;
    std::optional<std::size_t> index;
    bool refused;
  };
  // The result is the position in the word list, so " measured, perfect tuning " gives 2. Only the
  // ends are trimmed: one space too few or too many inside the phrase is refused. Empty text is
  // refused too, unlike null, which means not given.
  const Case cases[] = {
      {nullptr, std::nullopt, false},
      {" measured, perfect tuning ", 2, false},
      {"MEASURED", 1, false},
      {"\tdrawn\n", 0, false},
      {"MEASURED,PERFECT TUNING", std::nullopt, true},
      {"MEASURED,  PERFECT TUNING", std::nullopt, true},
      {1, std::nullopt, true},
      {"", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const auto read = either(Json{{"calibration", c.value}}, "calibration", CALIBRATION_WORDS);
    if (c.refused) {
      ASSERT_FALSE(read.has_value()) << c.value.dump();
      EXPECT_EQ(read.error(), ApiError::params(refusal));
    } else {
      ASSERT_TRUE(read.has_value()) << c.value.dump();
      EXPECT_EQ(*read, c.index) << c.value.dump();
    }
  }
}

// Words are matched for each key separately, so "drawn" gives 0 and "Analog" gives 1. The
// positions themselves are not accepted as input.
TEST(AudioArgs, LoadedOnReadsCalibrationThenTheLaw) {
  EXPECT_EQ(loaded_on(Json::object()), offline::LoadConditions{});
  EXPECT_EQ(loaded_on(Json::parse(R"({"calibration": "drawn", "vco_frequency_law": "Analog"})")),
            (offline::LoadConditions{.calibration = 0, .vco_frequency_law = 1}));
  // Both values are wrong here, and the error names the calibration because it is read first.
  EXPECT_EQ(loaded_on(Json::parse(R"({"calibration": 0, "vco_frequency_law": 1})")).error().message(),
            "`calibration` is DRAWN or MEASURED or MEASURED, PERFECT TUNING");
  EXPECT_EQ(loaded_on(Json::parse(R"({"vco_frequency_law": "odd"})")).error().message(),
            "`vco_frequency_law` is EVEN or ANALOG");
}

// GoogleTest builds a new fixture for each test, so file names may repeat between tests without
// meeting.
class AudioFiles : public ::testing::Test {
 protected:
  base::TempDir dir_;
};

// The limit is inclusive: 1048576 bytes are read and one more is refused. The second argument only
// names the file in the size message. An empty file is a good read of empty text, not an error.
TEST_F(AudioFiles, SmallFileReadsUpToOneMebibyte) {
  const fs::path exact = dir_.write("exact", std::string(SMALL_FILE_LIMIT, 'x'));
  const auto read = small_file(exact, "snapshot_file");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->size(), 1048576u);

  const fs::path over = dir_.write("over", std::string(SMALL_FILE_LIMIT + 1, 'x'));
  EXPECT_EQ(small_file(over, "snapshot_file").error(), ApiError::params("snapshot_file is over 1 MiB"));
  EXPECT_EQ(small_file(dir_.write("empty", ""), "k"), std::string());
}

TEST_F(AudioFiles, SmallFileSaysWhyAFileCannotBeRead) {
  const fs::path missing = dir_.path() / "missing.json";
  EXPECT_EQ(small_file(missing, "k").error(),
            ApiError::refused("a local file: " + missing.string() + ": No such file or directory"));
  // A folder opens and fails on reading, with the system's description
  // alone.
  EXPECT_EQ(small_file(dir_.path(), "k").error(), ApiError::refused("a local file: Is a directory"));

  // A FIFO with no writer would block the program's one thread; its own
  // input would be read from /dev/stdin. Both are answered at once.
  const fs::path fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(small_file(fifo, "k").error(), ApiError::refused("a local file: " + fifo.string() + ": not a regular file"));
  // A device is refused just as the FIFO is, even though reading it would end at once.
  EXPECT_EQ(small_file("/dev/null", "k").error(), ApiError::refused("a local file: /dev/null: not a regular file"));
}

TEST_F(AudioFiles, DirectoryMakesOneNewFolder) {
  // With this mask, a folder created with mode 0777 ends up as 0755, the value checked below.
  const Umask mask(022);
  const fs::path made = dir_.path() / "out";
  const auto folder = directory(Json{{"output_dir", made.string()}});
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_EQ(*folder, made);
  EXPECT_EQ(mode_of(made), 0755u);

  EXPECT_EQ(directory(Json{{"output_dir", made.string()}}).error(),
            ApiError::refused("a local file: " + made.string() + ": File exists"));
  // The parent does not exist either. The call must fail and leave it that way, since only the
  // last folder of the path is ever made.
  const fs::path orphan = dir_.path() / "none" / "out";
  EXPECT_EQ(directory(Json{{"output_dir", orphan.string()}}).error(),
            ApiError::refused("a local file: " + orphan.string() + ": No such file or directory"));
  EXPECT_FALSE(fs::exists(orphan.parent_path()));
  EXPECT_EQ(directory(Json{{"output_dir", "out"}}).error(), ApiError::params("`output_dir` is an absolute path"));
  EXPECT_EQ(directory(Json::object()).error(), ApiError::params("`output_dir` is required"));
  // The system would make the folder named by the text before the NUL.
  const fs::path cut = dir_.path() / "cut";
  // The length is given because a plain literal would end at the NUL and test nothing.
  EXPECT_EQ(directory(Json{{"output_dir", cut.string() + std::string("\0b", 2)}}).error(),
            ApiError::params("`output_dir` holds the control character U+0000; a path holds none"));
  EXPECT_FALSE(fs::exists(cut));
}

TEST_F(AudioFiles, WriteMakesANewFileAndNeverReplacesOne) {
  // A file created with mode 0666 loses the group's write bit and all bits for others under this
  // mask, which leaves 0640.
  const Umask mask(027);
  const fs::path file = dir_.path() / "render.wav";
  ASSERT_TRUE(write(file, std::string("RIFF\0x", 6)).has_value());
  EXPECT_EQ(read_all(file), std::string("RIFF\0x", 6));
  EXPECT_EQ(mode_of(file), 0640u);

  // The second write must fail without truncating the file, so the first content is read again
  // afterwards.
  EXPECT_EQ(write(file, "other").error(), ApiError::refused("a local file: File exists"));
  EXPECT_EQ(read_all(file), std::string("RIFF\0x", 6));
  EXPECT_EQ(write(dir_.path() / "none" / "x", "x").error(), ApiError::refused("a local file: No such file or directory"));
}

TEST_F(AudioFiles, JsonFileIsPrettyWithoutAFinalLineFeed) {
  ASSERT_TRUE(json_file(dir_.path() / "one.json", Json{{"a", 1}}).has_value());
  EXPECT_EQ(read_all(dir_.path() / "one.json"), "{\n  \"a\": 1\n}");
  // The keys b, a, c are out of alphabetical order on purpose: the file keeps insertion order.
  // Empty arrays and objects stay on one line.
  const Json nested = Json::parse(R"({"b": [], "a": {}, "c": [1, {"d": null}]})");
  ASSERT_TRUE(json_file(dir_.path() / "nested.json", nested).has_value());
  EXPECT_EQ(read_all(dir_.path() / "nested.json"),
            "{\n  \"b\": [],\n  \"a\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}");

  // 0xC3 opens a two-byte UTF-8 sequence that never continues, so the JSON can't be written as
  // text. The error must come before a file is created, as the check for bad.json shows.
  const auto unwritable = json_file(dir_.path() / "bad.json", Json{{"a", "\xC3"}});
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().code(), REFUSED);
  EXPECT_THAT(unwritable.error().message(), StartsWith("a local file: incomplete UTF-8 string"));
  EXPECT_FALSE(fs::exists(dir_.path() / "bad.json"));
  EXPECT_EQ(io_error("disk full"), ApiError::refused("a local file: disk full"));
}

// Known SHA-256 values, written as lower-case hex, for a short text and for no bytes at all.
TEST(AudioSha, IsTheHexDigestOfTheBytes) {
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace zl58_plugin::agent::audio
