/*
 * Drives the resize hand-shake through two fake hosts, one that answers inside request_resize and
 * one whose answers come later from another thread. The tests open a window at a known view, ask
 * for widths, report the applied views and check what is settled and what is to be restored. They
 * cover both orders of answer and report, overlapping requests, reopening and closing, and reports
 * without a request. The last test checks the height arithmetic alone. Ids matter throughout:
 * opening takes a number too, so a first window's first request is 2.
 */
#include "zl58_plugin/core/resizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "plugin_framework/core/context.h"

namespace zl58_plugin::resizing {
namespace {

constexpr double FACE = 2549.8;

// The saved width copies the width and the panel flag copies `tall`, so views that differ in
// `tall` differ in size and in the panel flag as well.
View view(std::uint32_t width, bool tall = false, std::uint64_t look = 0) {
  return View{look, FACE, width, width, tall, tall};
}

// The parts of a GUI context that resizing does not use.
class FakeGui : public plugin_framework::GuiContext {
 public:
  plugin_framework::PluginApi plugin_api() const override { return plugin_framework::PluginApi::clap; }
  void begin_set_parameter(const plugin_framework::Param&) override {}
  void set_parameter_normalized(const plugin_framework::Param&, float) override {}
  void end_set_parameter(const plugin_framework::Param&) override {}
  bool native_window_occlusion_reliable() const override { return true; }
  nlohmann::json get_state() const override { return nlohmann::json::object(); }
  void set_state(const nlohmann::json&) override {}
};

// A host that answers inside the request, as CLAP hosts do.
class AnswersAtOnce final : public FakeGui {
 public:
  bool request_resize() override {
    ++asked;
    return accept;
  }
  bool resize_response_will_follow() const override { return false; }
  bool accept = true;
  int asked = 0;
};

// A host that carries the request out later on its own thread, as VST3
// hosts do: the request is only scheduled.
class AnswersLater final : public FakeGui {
 public:
  explicit AnswersLater(Resizing& resizing) : resizing_(resizing) {}
  bool request_resize() override {
    ++scheduled;
    return true;
  }
  bool resize_response_will_follow() const override { return true; }

  // The host's task: reads the newest request and answers it.
  std::optional<Requested> carry_out(bool accept) {
    std::optional<Requested> seen;
    // A thread of its own, joined at once: the calls cross threads as with a later host, yet the
    // order of steps stays fixed and `seen` is written before it is returned.
    std::thread([&] {
      seen = resizing_.requested();
      if (seen) resizing_.answer(seen->id, accept);
    }).join();
    return seen;
  }
  // A late answer for request `id`.
  void answer(std::uint64_t id, bool accept) {
    std::thread([&] { resizing_.answer(id, accept); }).join();
  }
  int scheduled = 0;

 private:
  Resizing& resizing_;
};

// ask_resize has recorded the answer by the time it returns, so the report is the missing half and
// finish settles the request. A refusal of 1375 leaves 1100 as the settled view and as the
// restore, which the first take empties.
TEST(ResizingTest, AnsweredAtOnceARefusalRestoresOnceTheViewIsReported) {
  for (const bool accept : {false, true}) {
    SCOPED_TRACE(accept);
    Resizing resizing;
    AnswersAtOnce host;
    host.accept = accept;
    resizing.opening(view(1100));
    EXPECT_EQ(ask_resize(resizing, host, FACE, false, 1375), accept);
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(resizing.take_restore(), std::nullopt);  // not settled before the view is reported
    resizing.finish(view(1375));
    EXPECT_EQ(resizing.requested(), std::nullopt);
    if (accept) {
      EXPECT_EQ(resizing.take_restore(), std::nullopt);
      EXPECT_EQ(resizing.settled(), view(1375));
    } else {
      EXPECT_EQ(resizing.take_restore(), view(1100));
      EXPECT_EQ(resizing.take_restore(), std::nullopt);
      EXPECT_EQ(resizing.settled(), view(1100));
    }
  }
}

TEST(ResizingTest, AnsweredLaterTheRequestStaysOpenAndSettlesInEitherOrder) {
  for (const bool answer_first : {false, true}) {
    for (const bool accept : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "answer first " << answer_first << ", accept " << accept);
      Resizing resizing;
      AnswersLater host(resizing);
      resizing.opening(view(1100));
      EXPECT_TRUE(ask_resize(resizing, host, FACE, true, 1100));
      EXPECT_EQ(host.scheduled, 1);
      // Id 1 went to opening. The height is (2549.8 + 624) * 1100 / 3002 = 1162.95, rounded to
      // 1163.
      EXPECT_EQ(resizing.requested(), (Requested{2, 1100, 1163}));
      if (answer_first) {
        EXPECT_EQ(host.carry_out(accept), (Requested{2, 1100, 1163}));
        resizing.finish(view(1100, true));
      } else {
        // The report alone leaves the request open, so there is no restore until the host refuses.
        resizing.finish(view(1100, true));
        EXPECT_EQ(resizing.take_restore(), std::nullopt);
        host.carry_out(accept);
      }
      EXPECT_EQ(resizing.requested(), std::nullopt);
      EXPECT_EQ(resizing.take_restore(), accept ? std::nullopt : std::optional(view(1100)));
      EXPECT_EQ(resizing.settled(), accept ? view(1100, true) : view(1100));
    }
  }
}

TEST(ResizingTest, AnAnswerToTheNewerRequestDropsTheOlder) {
  Resizing resizing;
  AnswersLater host(resizing);
  resizing.opening(view(1100));
  ask_resize(resizing, host, FACE, false, 1375);
  resizing.finish(view(1375));
  ask_resize(resizing, host, FACE, false, 1650);
  resizing.finish(view(1650));
  // Request 2 has its view but no answer yet. Answering 3 erases it, so the refusal of 2 that
  // follows finds no request and cannot bring 1100 back.
  host.answer(3, true);
  EXPECT_EQ(resizing.settled(), view(1650));
  host.answer(2, false);  // late: ignored
  EXPECT_EQ(resizing.take_restore(), std::nullopt);
  EXPECT_EQ(resizing.settled(), view(1650));

  // In order: a refused older request changes nothing by itself.
  host.answer(4, false);  // never issued: ignored
  ask_resize(resizing, host, FACE, false, 825);
  resizing.finish(view(825));
  ask_resize(resizing, host, FACE, false, 2200);
  resizing.finish(view(2200));
  // Request 4 now has both halves but is not the newest, so it is erased without a restore and 5
  // stays open. Refusing 5 then goes back to 1650, the last accepted view, and not to 825, which
  // was reported but refused.
  host.answer(4, false);
  EXPECT_EQ(resizing.requested(), (Requested{5, 2200, height_for(FACE, false, 2200)}));
  EXPECT_EQ(resizing.take_restore(), std::nullopt);
  host.answer(5, false);
  EXPECT_EQ(resizing.take_restore(), view(1650));
}

TEST(ResizingTest, AnAcceptedNewestRequestClearsAWaitingRestore) {
  Resizing resizing;
  AnswersAtOnce host;
  resizing.opening(view(1100));
  host.accept = false;
  ask_resize(resizing, host, FACE, false, 1375);
  // The refusal settles here and leaves 1100 waiting; it is deliberately not taken before the next
  // request.
  resizing.finish(view(1375));
  host.accept = true;
  ask_resize(resizing, host, FACE, false, 1650);
  // Settling the accepted newest request clears that restore. If it stayed, the editor would go
  // back to 1100 although the host had agreed to 1650.
  resizing.finish(view(1650));
  EXPECT_EQ(resizing.take_restore(), std::nullopt);
  EXPECT_EQ(resizing.settled(), view(1650));
}

TEST(ResizingTest, OpeningAndClosingDropEarlierRequests) {
  Resizing resizing;
  AnswersLater host(resizing);
  resizing.opening(view(1100));
  ask_resize(resizing, host, FACE, false, 1375);
  resizing.finish(view(1375));
  // The second window takes number 3 and drops request 2, whose view was reported but whose answer
  // is still to come.
  resizing.opening(view(825));
  EXPECT_EQ(resizing.requested(), std::nullopt);
  host.answer(2, false);
  // With nothing pending this is a report of the size already settled, so it is simply stored.
  resizing.finish(view(825));
  EXPECT_EQ(resizing.take_restore(), std::nullopt);
  EXPECT_EQ(resizing.settled(), view(825));

  // Refused, but the window closed before the editor took the restore.
  EXPECT_TRUE(ask_resize(resizing, host, FACE, false, 1100));
  EXPECT_EQ(resizing.requested()->id, 4u);  // ids keep growing across windows
  resizing.finish(view(1100));
  // View and answer are both there, so a restore to 825 is waiting when close drops it. The
  // settled view survives the close.
  host.answer(4, false);
  resizing.close();
  EXPECT_EQ(resizing.take_restore(), std::nullopt);
  EXPECT_EQ(resizing.settled(), view(825));
}

TEST(ResizingTest, AReportOfTheSameSizeSettlesWhileNothingIsPending) {
  Resizing resizing;
  AnswersAtOnce host;
  // Differs from view(1100) only in look, saved width and panel flag, which same_size leaves out.
  View other_look = view(1100);
  other_look.look = 3;
  other_look.saved_width = 0;
  other_look.panel = true;

  // Before any window nothing is settled, so nothing to compare with.
  resizing.finish(other_look);
  EXPECT_EQ(resizing.settled(), std::nullopt);

  resizing.opening(view(1100));
  resizing.finish(other_look);
  EXPECT_EQ(resizing.settled(), other_look);
  View taller = other_look;
  // One panel unit counts as another size even though the window's height would not change: 998.79
  // and 999.16 both round to 999. The face height is compared by its bits, not by the resulting
  // pixels.
  taller.face_height = FACE + 1;
  resizing.finish(taller);  // another size needs a request
  resizing.finish(view(1375));
  EXPECT_EQ(resizing.settled(), other_look);

  // While a request is pending the report is its ended view instead; once
  // settled, a refusal's restore blocks further reports.
  host.accept = false;
  ask_resize(resizing, host, FACE, false, 1375);
  // The refusal was recorded inside ask_resize, so this report settles the request and leaves
  // other_look as the restore. The next report finds no request and changes nothing.
  resizing.finish(view(1375));
  resizing.finish(view(1375, false, 7));
  EXPECT_EQ(resizing.settled(), other_look);
  // This has the settled view's size, so only the waiting restore keeps it out. Once that is
  // taken, the same report is stored.
  resizing.finish(view(1100, false, 9));
  EXPECT_EQ(resizing.settled(), other_look);
  EXPECT_EQ(resizing.take_restore(), other_look);
  resizing.finish(view(1100, false, 9));
  EXPECT_EQ(resizing.settled(), view(1100, false, 9));
}

TEST(ResizingTest, TheHeightFollowsTheWidthRoundedAndHeld) {
  EXPECT_EQ(height_for(FACE, false, 1100), 999u);   // 998.79
  EXPECT_EQ(height_for(FACE, true, 1100), 1163u);   // 1162.95
  EXPECT_EQ(height_for(FACE, false, 825), 749u);    // 749.10
  // At a width equal to PANEL_WIDTH the scale is 1, so the height before rounding is just the face
  // plus 176.
  EXPECT_EQ(height_for(24.5, false, 3002), 201u);   // 200.5: halves away from zero
  EXPECT_EQ(height_for(23.5, false, 3002), 200u);   // 199.5
  EXPECT_EQ(height_for(FACE, false, 0), 0u);
  // -1000 + 176 gives -824, which is held at 0.
  EXPECT_EQ(height_for(-1000.0, false, 3002), 0u);
  EXPECT_EQ(height_for(std::nan(""), true, 1100), 0u);
  // About 1.4e18 before the limit, far beyond 32 bits, so the limit must apply before the cast.
  EXPECT_EQ(height_for(1e12, true, std::numeric_limits<std::uint32_t>::max()),
            std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(height_for(std::numeric_limits<double>::infinity(), false, 1),
            std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace zl58_plugin::resizing
