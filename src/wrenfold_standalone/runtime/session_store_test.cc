/*
 * Runs store against real files in a temporary folder and checks the file, the mark and the
 * published warning after it. The fixture holds the arguments that store needs, and store_now
 * chains store and report_store, so a test can follow one attempt from the file to the warning.
 * The cases cover a plain write, the guard's life from capture to removal, the choice of warnings
 * to clear, a write that cannot replace its target, and the fingerprint itself.
 */
#include "wrenfold_standalone/runtime/session_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/siphash.h"
#include "base/temp_dir.h"
#include "wrenfold_standalone/files/persistence/session_file.h"

namespace wrenfold_standalone::runtime {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// proves that the file exists.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The instrument's state as a fixed text, or a failure.
class FixedState : public SessionState {
 public:
  // The one result given here answers each call of save, which lets a test choose between a state
  // and a failure.
  explicit FixedState(base::expected<std::string, std::string> state) : state_(std::move(state)) {}
  base::expected<std::string, std::string> save() const override { return state_; }
  base::expected<void, std::string> restore(std::string_view) override { return {}; }

 private:
  base::expected<std::string, std::string> state_;
};

// The state folder is only named, not created, so the first store has to make it. The guard starts
// out empty, which means that stores are not held back until a test captures a mark.
struct Store : ::testing::Test {
  Store() {
    options.app_id = "com.quellmark.brackmoor";
    options.state_dir = dir.path() / "state";
    auto [sender, receiver] = command_channel();
    // Keeps the receiving end of the command channel for the life of the fixture; left in the
    // local binding, it would be destroyed when the constructor returns.
    commands.emplace(std::move(receiver));
    handle = std::make_shared<AppHandle>(std::move(sender), std::make_shared<routing::MidiQueue>(),
                                         std::make_shared<Metrics>());
  }

  fs::path session() const { return options.state_dir / "session.json"; }
  base::expected<void, std::string> store_now() {
    auto result = store(options, &state, config, preserved);
    report_store(*handle, result);
    return result;
  }
  std::optional<std::string> warning() { return handle->snapshot().warning; }

  base::TempDir dir;
  AppOptions options;
  FixedState state{std::string("{\"version\":1}")};
  Config config = Config::initial();
  std::optional<PreservedSession> preserved;
  std::optional<Receiver<Command>> commands;
  std::shared_ptr<AppHandle> handle;
};

using SessionStore = Store;

TEST_F(SessionStore, WritesTheSessionAndCreatesTheFolder) {
  config.buffer_frames = 512;
  ASSERT_TRUE(store_now().has_value());
  const auto read = persistence::load_session(session(), options.app_id);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->config, config);
  EXPECT_EQ((*read)->plugin_state, "{\"version\":1}");
  EXPECT_EQ((*read)->format, 1u);

  ASSERT_TRUE(store(options, nullptr, config, preserved).has_value());  // no session state: empty bytes
  EXPECT_EQ((*persistence::load_session(session(), options.app_id))->plugin_state, "");

  const std::string before = contents(session());
  // The state fails before anything is written, so the file from the store above must keep its
  // exact bytes.
  FixedState failing{tl::unexpected(std::string("The state could not be written."))};
  EXPECT_EQ(store(options, &failing, config, preserved).error(), "The state could not be written.");
  EXPECT_EQ(contents(session()), before);
}

TEST_F(SessionStore, TheGuardHoldsUntilTheFileIsGone) {
  // Cut-off JSON, which load_session refuses. That refusal is what leads to the capture below.
  const fs::path path = dir.write("state/session.json", "{\"format\":1,");
  const auto refused = persistence::load_session(path, options.app_id);
  ASSERT_FALSE(refused.has_value());
  preserved = PreservedSession::capture(options.state_dir);
  ASSERT_TRUE(preserved->fingerprint.has_value());
  // The load error stands as the warning first, and the refused store then replaces it with its
  // own text.
  handle->lock_published()->warning = refused.error();

  EXPECT_EQ(store_now().error(), PRESERVED_SAME);
  EXPECT_EQ(warning(), std::string(PRESERVED_SAME));
  EXPECT_EQ(contents(path), "{\"format\":1,");

  // Both texts are 12 bytes long, so len is equal and the hash alone reveals the edit.
  dir.write("state/session.json", "{\"format\":2,");  // edited in place, same length
  EXPECT_EQ(store_now().error(), PRESERVED_REPLACED);
  dir.write("state/session.json", "{}");  // replaced by another file
  EXPECT_EQ(store_now().error(), PRESERVED_REPLACED);
  EXPECT_EQ(contents(path), "{}");
  // A refusal does not renew the mark: it still describes the file captured at the start, not the
  // ones written since.
  EXPECT_TRUE(preserved.has_value());

  fs::remove(path);  // moved aside by the user
  // The same call that finds the path free also writes the file. The warning at this point is
  // PRESERVED_REPLACED, which contains both words and is therefore cleared.
  ASSERT_TRUE(store_now().has_value());
  EXPECT_FALSE(preserved.has_value());
  EXPECT_EQ(warning(), std::nullopt);
  EXPECT_TRUE(persistence::load_session(path, options.app_id).has_value());
}

TEST_F(SessionStore, AGuardWithoutFingerprintTakesAnyFileForAnother) {
  // An empty fingerprint still arms the guard. It equals no file's fingerprint, so whatever turns
  // up at the path counts as a replacement.
  preserved = PreservedSession::capture(options.state_dir);  // no file there yet
  EXPECT_EQ(preserved->fingerprint, std::nullopt);
  dir.write("state/session.json", "whatever");
  EXPECT_EQ(store_now().error(), PRESERVED_REPLACED);
  EXPECT_EQ(contents(session()), "whatever");
}

TEST_F(SessionStore, ASuccessClearsOnlyPreservedSessionWarnings) {
  struct Case {
    std::string warning;
    bool cleared;
  };
  const Case cases[] = {
      {std::string(PRESERVED_SAME), true},
      {"SESSION state preserved", true},
      {"The session was Preserved.", false},  // "preserved" must be written so
      {"Keys isn't responding.", false},
      {"Microphone access is off.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    // The lock is held by a temporary and ends with this statement, before report_store asks for
    // it inside store_now.
    handle->lock_published()->warning = c.warning;
    ASSERT_TRUE(store_now().has_value());
    EXPECT_EQ(warning(), c.cleared ? std::nullopt : std::optional<std::string>(c.warning));
  }
  // A failure overwrites whatever warning stands, here the microphone text left by the last case.
  report_store(*handle, tl::unexpected(std::string("No space left on device")));
  EXPECT_EQ(warning(), "No space left on device");
}

TEST_F(SessionStore, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  // A folder at the session path makes the final rename fail, since a file cannot replace a
  // directory. The file inside shows that the folder was left alone.
  fs::create_directories(session());
  dir.write("state/session.json/inside", "kept");
  EXPECT_EQ(store_now().error(), "failed to persist temporary file: Is a directory");
  EXPECT_EQ(warning(), "failed to persist temporary file: Is a directory");
  EXPECT_EQ(contents(session() / "inside"), "kept");
  // The listing covers the state folder itself, so a temporary file left behind there would appear
  // as a second name.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(options.state_dir)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"session.json"});
}

TEST_F(SessionStore, FingerprintHashesTheCountAndTheFirstEightMebibytes) {
  const auto taken = [](const fs::path& path) {
    auto result = fingerprint(path);
    EXPECT_TRUE(result.has_value()) << result.error();
    // Falls back to no fingerprint after a failed read, so the test goes on without reading a
    // value that is not there.
    return result.value_or(std::nullopt);
  };
  EXPECT_EQ(taken(dir.path() / "absent"), std::nullopt);
  // CPython: hash(b"\x03\0\0\0\0\0\0\0abc") with PYTHONHASHSEED=0.
  EXPECT_EQ(taken(dir.write("small", "abc")), (FileFingerprint{.len = 3, .hash = 5378393838603134665ULL}));

  // Both files yield the same count of bytes read and the same bytes, hence one hash. Only len
  // differs, by the 4 bytes of "tail".
  std::string big(persistence::SESSION_SIZE_LIMIT, 'x');
  const auto exact = taken(dir.write("exact", big));
  const auto longer = taken(dir.write("longer", big + "tail"));
  ASSERT_TRUE(exact && longer);
  EXPECT_EQ(longer->hash, exact->hash);  // only the first 8 MiB count
  EXPECT_EQ(longer->len, persistence::SESSION_SIZE_LIMIT + 4);

  fs::create_directory(dir.path() / "folder");
  // A folder is an error and not an absent file, so a marked path occupied by a folder is not
  // taken for free.
  EXPECT_EQ(fingerprint(dir.path() / "folder").error(), persistence::NOT_REGULAR);
}

}  // namespace
}  // namespace wrenfold_standalone::runtime
