/*
 * Pairs each resize request with two facts that can arrive in either order, the host's answer and
 * the view the editor applied, and closes it once both are known. ask_resize issues the request
 * and may answer it at once; answer and finish supply what is missing and run settle under the
 * same lock. An accepted request moves the settled view, while a refusal of the newest leaves a
 * restore to be taken once.
 */
#include "zl58_plugin/core/resizing.h"

#include <cmath>
#include <limits>

#include "base/index.h"
#include "plugin_framework/core/context.h"

namespace zl58_plugin::resizing {

void Resizing::opening(const View& view) {
  const std::lock_guard guard(lock_);
  // Raised, not reset: if the last window used id 2, the next one's first request is 4, so a late
  // answer to 2 finds nothing.
  ++generation_;
  view_ = view;
  requests_.clear();
  restore_.reset();
}

void Resizing::close() {
  const std::lock_guard guard(lock_);
  requests_.clear();
  restore_.reset();
}

std::uint64_t Resizing::issue(std::uint32_t width, std::uint32_t height) {
  const std::lock_guard guard(lock_);
  ++generation_;
  requests_[generation_] = Request{width, height, std::nullopt, std::nullopt};
  return generation_;
}

std::optional<Requested> Resizing::requested() const {
  const std::lock_guard guard(lock_);
  const auto it = requests_.find(generation_);
  if (it == requests_.end()) return std::nullopt;
  return Requested{it->first, it->second.width, it->second.height};
}

void Resizing::answer(std::uint64_t id, bool accepted) {
  const std::lock_guard guard(lock_);
  const auto it = requests_.find(id);
  if (it == requests_.end()) return;
  it->second.answer = accepted;
  requests_.erase(requests_.begin(), it);
  settle();
}

void Resizing::finish(const View& view) {
  const std::lock_guard guard(lock_);
  const auto newest = requests_.find(generation_);
  if (newest != requests_.end()) {
    // The first report sticks; a second one before the answer does not replace it.
    if (!newest->second.ended) newest->second.ended = view;
  } else if (!restore_ && view_ && view_->same_size(view)) {
    // A change of look, saved width or lower panel that keeps the size.
    view_ = view;
  }
  settle();
}

std::optional<View> Resizing::take_restore() {
  const std::lock_guard guard(lock_);
  std::optional<View> restore = restore_;
  restore_.reset();
  return restore;
}

std::optional<View> Resizing::settled() const {
  const std::lock_guard guard(lock_);
  return view_;
}

void Resizing::settle() {
  for (auto it = requests_.begin(); it != requests_.end();) {
    const Request& request = it->second;
    if (!request.ended || !request.answer) {
      ++it;
      continue;
    }
    const bool newest = it->first == generation_;
    if (*request.answer) {
      // An older accepted request still moves view_: with 2 accepted at 1375 and then 3 refused,
      // the restore is 1375.
      view_ = request.ended;
      if (newest) restore_.reset();
    } else if (newest) {
      restore_ = view_;
    }
    it = requests_.erase(it);
  }
}

std::uint32_t height_for(double face_height, bool tall, std::uint32_t width) {
  const double lower = tall ? TALL_LOWER : SHORT_LOWER;
  const double height = std::round((face_height + lower) * static_cast<double>(width) / PANEL_WIDTH);
  return static_cast<std::uint32_t>(base::saturating_index(height, std::numeric_limits<std::uint32_t>::max()));
}

bool ask_resize(Resizing& resizing, plugin_framework::GuiContext& gui, double face_height, bool tall,
                std::uint32_t width) {
  // Registered before the call, and with no lock held during it, so the context can read
  // requested() from inside request_resize.
  const std::uint64_t id = resizing.issue(width, height_for(face_height, tall, width));
  const bool ok = gui.request_resize();
  if (!(ok && gui.resize_response_will_follow())) resizing.answer(id, ok);
  return ok;
}

}  // namespace zl58_plugin::resizing
