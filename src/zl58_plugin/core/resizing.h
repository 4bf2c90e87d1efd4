// The editor's resize hand-shake with the host. Only the host may resize a
// plug-in window, and hosts answer differently: a CLAP host at once, a VST3
// host later on its GUI thread. The editor changes its view optimistically,
// registers each request here and reports the view it applied; when the
// host refuses the newest request, the editor goes back to the last view
// known to be in effect. Shared between the editor object (host's GUI
// thread) and the editor window (window thread) behind one mutex; kept
// among the parameter set's shared cells so that every holder reaches it.
#pragma once

#include <bit>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace plugin_framework {
class GuiContext;
}

namespace zl58_plugin::resizing {

// Everything that decides the window's size.
struct View {
  std::uint64_t look = 0;        // index of the chosen look in the editor's list
  double face_height = 0.0;      // the chosen look's face, in panel units
  std::uint32_t width = 0;       // the window's logical width
  std::uint32_t saved_width = 0;  // the persistent `editor_width`
  bool tall = false;             // the lower area is 624 panel units high, else 176
  bool panel = false;            // the persistent `editor_panel`

  // Field by field, the face height by its bits.
  bool operator==(const View& other) const {
    return look == other.look && std::bit_cast<std::uint64_t>(face_height) ==
                                     std::bit_cast<std::uint64_t>(other.face_height) &&
           width == other.width && saved_width == other.saved_width && tall == other.tall && panel == other.panel;
  }
  // The same window size: width, lower area and face height.
  bool same_size(const View& other) const {
    return width == other.width && tall == other.tall &&
           std::bit_cast<std::uint64_t>(face_height) == std::bit_cast<std::uint64_t>(other.face_height);
  }
};

// One request made to the host.
struct Request {
  std::uint32_t width = 0;  // the logical size asked for
  std::uint32_t height = 0;
  std::optional<View> ended;  // the view the editor reported once it applied the change
  std::optional<bool> answer;  // the host's: accepted or refused
};

// The newest request as the framework reads it to carry it out.
struct Requested {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Requested&) const = default;
};

class Resizing {
 public:
  Resizing() = default;
  Resizing(const Resizing&) = delete;
  Resizing& operator=(const Resizing&) = delete;

  // A new window showing `view`: earlier requests and their answers no
  // longer count.
  void opening(const View& view);
  // The editor closed: every request and a waiting restore are dropped.
  void close();
  // Registers a request for a logical size; gives its id.
  std::uint64_t issue(std::uint32_t width, std::uint32_t height);
  // The newest request while it is open.
  std::optional<Requested> requested() const;
  // The host's answer to request `id`; older requests are dropped with it.
  // An id that is no longer open is ignored.
  void answer(std::uint64_t id, bool accepted);
  // The editor reports the view now in effect.
  void finish(const View& view);
  // The view to go back to, once: the newest request was refused.
  std::optional<View> take_restore();

  // The settled view: the last one known to be in effect.
  std::optional<View> settled() const;

 private:
  // Closes the requests that have both an answer and an ended view. The
  // lock is held.
  void settle();

  mutable std::mutex lock_;
  std::uint64_t generation_ = 0;  // the newest request's id
  std::map<std::uint64_t, Request> requests_;
  std::optional<View> view_;
  std::optional<View> restore_;
};

// The lower area's height in panel units, tall or short, and the panel's
// width in the same units.
inline constexpr double TALL_LOWER = 624.0;
inline constexpr double SHORT_LOWER = 176.0;
inline constexpr double PANEL_WIDTH = 3002.0;

// The logical height of a window `width` wide: the face and the lower area
// scaled to the width, rounded (halves away from zero) and held within
// 0..4294967295.
std::uint32_t height_for(double face_height, bool tall, std::uint32_t width);

// Asks the host for a window `width` wide: registers the request and calls
// the context's `request_resize`. A context whose answer follows later
// leaves an accepted request open; any other answer is recorded at once.
// Gives the context's answer.
bool ask_resize(Resizing& resizing, plugin_framework::GuiContext& gui, double face_height, bool tall,
                std::uint32_t width);

}  // namespace zl58_plugin::resizing
