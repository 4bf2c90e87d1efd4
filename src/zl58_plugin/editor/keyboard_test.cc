/*
 * Runs the keyboard routine against a fake window system and checks who ends up with the focus.
 * The fixture owns the request flags, the record of the taken focus and the fake, so state carries
 * over from one run to the next as it does between frames. A test sets a request, runs with the
 * panel holding the keys, changes the windows if it needs to, and runs again with the panel
 * letting go. The fake's log shows each take and give in order.
 */
#include "zl58_plugin/editor/keyboard.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

namespace zl58_plugin::editor {
namespace {

// All handles are nonzero, because the routine reads 0 as no window.
constexpr Focus::Handle PARENT = 5;
constexpr Focus::Handle EDITOR = 10;
constexpr Focus::Handle HOST = 20;
constexpr Focus::Handle OTHER = 30;

// A window system of a few windows; a take is carried out at once, as the
// shell does once the handler returns. Records what the routine did.
class FakeFocus final : public Focus {
 public:
  std::optional<Handle> window() const override { return own; }
  Handle focused() const override { return has_focus; }
  // Logs the call even without an own window, so a take that should not have happened would show.
  void take() override {
    calls.push_back("take");
    if (own) has_focus = *own;
  }
  // A test closes a window by erasing its handle from the set.
  bool exists(Handle handle) const override { return windows.count(handle) != 0; }
  Handle parent(Handle) const override { return PARENT; }
  void give(Handle handle) override {
    calls.push_back(fmt::format("give {}", handle));
    has_focus = handle;
  }
  // Kept out of `calls`, so that the log holds focus changes only.
  void set_keys_wanted(bool wanted) override { keys_wanted = wanted; }

  std::optional<Handle> own = EDITOR;
  Handle has_focus = HOST;
  std::set<Handle> windows{PARENT, EDITOR, HOST, OTHER};
  bool keys_wanted = false;
  std::vector<std::string> calls;
};

struct KeyboardTest : ::testing::Test {
  bool learning = false;
  bool browser = false;
  bool editing = false;
  host_keys::HostKeys host_keys;
  std::optional<window::Keys> keys;
  FakeFocus focus;

  // The requests are references to the fixture's flags, so the routine's clearing is visible to
  // the test.
  void run(bool holds, Focus* with) { keyboard(FocusRequests{learning, browser, editing}, holds, host_keys, keys, with); }
  void run(bool holds) { run(holds, &focus); }
};

TEST_F(KeyboardTest, ClearsTheRequestsAndPublishesWhetherThePanelHoldsKeys) {
  // The null pass comes first, while the fake is untouched, so the flag expected to stay false
  // below cannot be left over from a pass with focus steps.
  for (Focus* with : {static_cast<Focus*>(nullptr), static_cast<Focus*>(&focus)}) {
    SCOPED_TRACE(with == nullptr ? "without focus steps" : "with focus steps");
    learning = browser = editing = true;
    run(true, with);
    EXPECT_FALSE(learning || browser || editing);
    EXPECT_TRUE(host_keys.wants_keys.load());
    EXPECT_EQ(focus.keys_wanted, with != nullptr);
    run(false, with);
    EXPECT_FALSE(host_keys.wants_keys.load());
    EXPECT_FALSE(focus.keys_wanted);
  }
  // Without focus steps nothing is taken or recorded.
  EXPECT_EQ(focus.calls, (std::vector<std::string>{"take", "give 20"}));
  EXPECT_EQ(keys, std::nullopt);
}

TEST_F(KeyboardTest, EachRequestTakesTheFocus) {
  for (bool* request : {&learning, &browser, &editing}) {
    focus.has_focus = HOST;
    *request = true;
    run(true);
    EXPECT_EQ(focus.has_focus, EDITOR);
    EXPECT_EQ(keys, window::Keys{HOST});
    run(false);
    EXPECT_EQ(focus.has_focus, HOST);
  }
  // The record was already used up, so letting go again gives nothing back.
  run(false);  // no request: nothing taken
  EXPECT_EQ(focus.calls, (std::vector<std::string>{"take", "give 20", "take", "give 20", "take", "give 20"}));
}

// The request still causes a take, but the window that had the focus is the editor itself, so
// there is nothing to return to.
TEST_F(KeyboardTest, AlreadyFocusedNothingIsRecordedOrGivenBack) {
  focus.has_focus = EDITOR;
  learning = true;
  run(true);
  EXPECT_EQ(keys, std::nullopt);
  run(false);
  EXPECT_EQ(focus.calls, (std::vector<std::string>{"take"}));
  EXPECT_EQ(focus.has_focus, EDITOR);
}

TEST_F(KeyboardTest, TwoRequestsKeepOneRecordAndTheFocusGoesBackToTheFirstWindow) {
  editing = true;  // a text field asks
  run(true);
  focus.has_focus = OTHER;  // the take has not been carried out yet
  learning = true;          // a menu opens before the panel lets go
  run(true);
  // The second take saw OTHER in focus, but an existing record is not overwritten.
  EXPECT_EQ(keys, window::Keys{HOST});
  // Without a new request, holding the keys takes nothing.
  run(true);
  run(false);
  EXPECT_EQ(focus.calls, (std::vector<std::string>{"take", "take", "give 20"}));
  EXPECT_EQ(keys, std::nullopt);
}

TEST_F(KeyboardTest, AWindowThatIsGoneOrNoneGivesTheFocusToTheParent) {
  learning = true;
  run(true);
  // The recorded window no longer exists at release time, so the parent, 5, gets the focus.
  focus.windows.erase(HOST);
  run(false);
  EXPECT_EQ(focus.has_focus, PARENT);

  focus.has_focus = 0;  // nothing had the focus
  browser = true;
  run(true);
  // A record of 0 is still a record: it marks that a take happened, and its release goes to the
  // parent.
  EXPECT_EQ(keys, window::Keys{0});
  run(false);
  EXPECT_EQ(focus.calls, (std::vector<std::string>{"take", "give 5", "take", "give 5"}));
}

TEST_F(KeyboardTest, AFocusTheUserMovedIsLeftAlone) {
  learning = true;
  run(true);
  focus.has_focus = OTHER;  // clicked into another window
  run(false);
  EXPECT_EQ(focus.has_focus, OTHER);
  // The record is dropped even though nothing was given back; otherwise a later release could pull
  // the focus to an old window.
  EXPECT_EQ(keys, std::nullopt);
  run(false);
  EXPECT_EQ(focus.calls, (std::vector<std::string>{"take"}));
}

TEST_F(KeyboardTest, WithoutANativeWindowNothingIsTaken) {
  focus.own.reset();
  editing = true;
  run(true);
  EXPECT_EQ(keys, std::nullopt);
  // The wanted flag does not depend on a native handle.
  EXPECT_TRUE(focus.keys_wanted);
  EXPECT_TRUE(focus.calls.empty());

  // A record taken earlier is dropped without a handle to compare with.
  keys = window::Keys{HOST};
  run(false);
  EXPECT_EQ(keys, std::nullopt);
  EXPECT_TRUE(focus.calls.empty());
}

}  // namespace
}  // namespace zl58_plugin::editor
