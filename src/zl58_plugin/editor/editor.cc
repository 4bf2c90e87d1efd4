/*
 * Works out how large the editor window is and which look it wears, and keeps the state shared
 * between the host's calls and the open window. While the window is closed, size refreshes the
 * face height and lower area from the settings and parameters, then takes the saved, cached or
 * fitted width in that order; the height always follows from the width. The open flag decides
 * which calls count: resize answers need an open window, a new scale factor a closed one. Closing
 * resets the flag, the width cache and the pending resizes together.
 */
#include "zl58_plugin/editor/editor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/index.h"
#include "plugin_framework/core/log.h"
#include "zl58_plugin/editor/skin_folder.h"
#include "zl58_plugin/instrument.h"

namespace zl58_plugin::editor {

namespace {

constexpr const char* TARGET = "zl58_plugin::editor";

// The sign of 3002 × scale − width, exactly: the fused product is rounded
// once, after the subtraction.
double past(double scale, double width) { return std::fma(static_cast<double>(FACE_WIDTH), scale, -width); }

}  // namespace

// Always reckons with the tall lower area, even if the window opens compact. On a 1920 wide area
// the width side allows 0.8 × 1920 = 1536, and the height side may lower that. The final clamp can
// also raise the result, to 600 on a very small screen.
std::uint32_t fitted_width_with_face(double usable_width, double usable_height, double face_height) {
  const double a = FIT_SHARE * usable_width;
  const double b = FIT_SHARE * usable_height * static_cast<double>(FACE_WIDTH) / (face_height + resizing::TALL_LOWER);
  // A NaN on either side yields the other.
  const double m = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
  const std::size_t whole = base::saturating_index(std::floor(m), std::numeric_limits<std::uint32_t>::max());
  return clamp_width(static_cast<std::uint32_t>(whole));
}

std::uint32_t fitted_width(std::optional<screen::Area> area, double face_height) {
  return area ? fitted_width_with_face(area->width, area->height, face_height) : DEFAULT_WIDTH;
}

// With 2200 saved and a 1920 wide area, the saved width fails, 2200 in the list is skipped as not
// below it, and 1650 is taken if its height fits too. Unlike the fitted width, the check uses the
// lower area's actual state and the full area, not 0.8 of it.
std::uint32_t opening_width(std::uint32_t saved, std::optional<screen::Area> area, double face_height, bool tall) {
  if (!area) return saved;
  const auto fits = [&](std::uint32_t width) {
    return area->width >= width && area->height >= height_with_face(face_height, tall, width);
  };
  if (fits(saved)) return saved;
  for (auto width = STANDARD_WIDTHS.rbegin(); width != STANDARD_WIDTHS.rend(); ++width) {
    if (*width < saved && fits(*width)) return *width;
  }
  // Reached when no smaller standard width fits, for instance when the saved width is 825 or less.
  // The minimum keeps the window from opening wider than it was saved.
  return std::min(saved, fitted_width(area, face_height));
}

// A width of 3002 divides to exactly 1.0, where past gives 0, so the first loop steps to the
// double just below 1.0. The second loop then tries 1.0 again, finds it not below, and stops.
double render_scale(std::uint32_t physical_width) {
  const double width = std::max<double>(physical_width, 1.0);
  double scale = width / static_cast<double>(FACE_WIDTH);
  // The quotient is rounded to the nearest double: step to the largest one
  // strictly below the exact quotient.
  while (past(scale, width) >= 0.0) scale = std::nextafter(scale, 0.0);
  // Climbs back up in case the rounded quotient lay more than one step under the limit; scale only
  // takes values that past has shown to be below it.
  for (double up = std::nextafter(scale, 2.0 * scale); past(up, width) < 0.0; up = std::nextafter(up, 2.0 * up))
    scale = up;
  return scale;
}

std::optional<double> host_scale(float factor) {
  if (std::isfinite(factor) && factor > 0.0f) return static_cast<double>(factor);
  return std::nullopt;
}

// ---- Looks ----

std::vector<Installed> installed() {
  // Stays empty when there is no skins folder, so callers then end up with the WORN look.
  std::vector<Installed> list;
  const auto folder = skin_folder::folder();
  if (!folder) return list;
  for (auto& found : zl58_panel::look::discover(*folder)) {
    if (auto* look = std::get_if<zl58_panel::look::Look>(&found)) {
      // The braces evaluate left to right, so the name is read before the look is moved out.
      list.push_back(Installed{look->menu_name(), std::move(*look)});
    } else {
      auto& refusal = std::get<zl58_panel::look::Refusal>(found);
      const std::string path = (*folder / refusal.file).string();
      plugin_framework::logger().info("{}: The skin pack in {} cannot be used:\n{}", TARGET, path,
                                      wrenfold_skin_pack::to_string(refusal.report));
      list.push_back(Installed{path, std::nullopt});
    }
  }
  return list;
}

zl58_panel::look::Look chosen_look(const settings::Settings& settings, const std::vector<Installed>& installed) {
  if (settings.skin_pack) {
    const std::string_view id = settings.skin_pack->as_str();
    for (const Installed& entry : installed)
      if (entry.look && entry.look->id == id) return entry.look->clone();
  }
  return zl58_panel::look::Look::worn();
}

double chosen_face_height() {
  const settings::Settings settings = settings::Settings::load();
  // The skins folder is searched only when a pack is chosen; otherwise the built-in look answers
  // at once.
  const zl58_panel::look::Look look =
      settings.skin_pack ? chosen_look(settings, installed()) : zl58_panel::look::Look::worn();
  return look.arrangement->height;
}

// ---- Watched ----

Watched::Watched(std::shared_ptr<plugin_framework::GuiContext> inner, const params::Zl58Params& params)
    : drive_(params.drive),
      auto_gain_(params.auto_gain),
      inner_(std::move(inner)),
      drive_value_(std::numeric_limits<float>::quiet_NaN()),
      auto_gain_value_(std::numeric_limits<float>::quiet_NaN()) {}

// Parameters are told apart by address, so they must belong to the same Zl58Params that the
// wrapper was made with. The value is noted before it is forwarded, so anything the inner context
// sets off already finds the note.
void Watched::set_parameter_normalized(const plugin_framework::Param& param, float normalized) {
  if (&param == &drive_) {
    drive_value_ = normalized;
    moved_.store(true);
  } else if (&param == &auto_gain_) {
    auto_gain_value_ = normalized;
    moved_.store(true);
  }
  inner_->set_parameter_normalized(param, normalized);
}

nlohmann::json Watched::get_state() const { return inner_->get_state(); }

// NaN marks a value that was never set through the wrapper, in which case the parameter answers.
// The noted values are normalized: DRIVE is turned into its plain value, and AUTO GAIN counts as
// on from 0.5.
std::pair<float, bool> Watched::drive_and_auto_gain() const {
  const float drive =
      std::isnan(drive_value_) ? drive_.value() : static_cast<float>(drive_.preview_plain(drive_value_));
  const bool auto_gain = std::isnan(auto_gain_value_) ? auto_gain_.value() : auto_gain_value_ >= 0.5f;
  return {drive, auto_gain};
}

// ---- Closing ----

Closing::Closing(std::shared_ptr<std::atomic<bool>> open, std::shared_ptr<std::atomic<std::uint32_t>> default_width,
                 std::shared_ptr<resizing::Resizing> resizing)
    : open_(std::move(open)), default_width_(std::move(default_width)), resizing_(std::move(resizing)) {}

// The pointers are tested because a move leaves them null: a moved-from Closing must not mark the
// window closed while its successor still stands for it.
Closing::~Closing() {
  if (open_) open_->store(false);
  // 0 means no cached width, so the next opening without a saved width measures the screen again.
  if (default_width_) default_width_->store(0);
  if (resizing_) resizing_->close();
}

// ---- Zl58Editor ----

std::unique_ptr<plugin_framework::Editor> make(Zl58& instrument) {
  return Zl58Editor::with_notes(instrument.parameters(), instrument.meters(), instrument.local_notes());
}

std::unique_ptr<Zl58Editor> Zl58Editor::with_notes(std::shared_ptr<params::Zl58Params> params,
                                                   std::shared_ptr<Meters> meters,
                                                   std::shared_ptr<midi::local_notes::LocalNotes> notes) {
  return std::make_unique<Zl58Editor>(std::move(params), std::move(meters), std::move(notes),
                                      [](std::optional<double> scale) { return screen::usable(scale); });
}

// meters_ is declared before open_, so it is already filled when open_ copies its flag; the meters
// parameter itself has been moved from by then.
Zl58Editor::Zl58Editor(std::shared_ptr<params::Zl58Params> params, std::shared_ptr<Meters> meters,
                       std::shared_ptr<midi::local_notes::LocalNotes> notes, Usable usable)
    : params_(std::move(params)),
      meters_(std::move(meters)),
      open_(meters_->open),
      default_width_(std::make_shared<std::atomic<std::uint32_t>>(0)),
      usable_(std::move(usable)),
      host_keys_(std::make_shared<host_keys::HostKeys>()),
      notes_(std::move(notes)) {}

// The factor is kept as float bits in an atomic integer. The initial 0 reads as 0.0f, which
// host_scale turns into none.
std::optional<double> Zl58Editor::scale() const { return host_scale(std::bit_cast<float>(scale_.load())); }

Size Zl58Editor::size() {
  if (!open_->load()) {
    params_->face_height.store(chosen_face_height());
    // A window opens with the drawer closed: the lower area is tall exactly
    // when the lower panel is chosen, and the host is told that size.
    params_->lower_tall.store(params_->editor_panel->load());
  }
  const double face_height = params_->face_height.load();
  std::uint32_t width = 0;
  // A saved width of 0 means none was chosen. A saved width reduced to fit the screen is not
  // written back, so the user's choice returns on a larger screen.
  if (const std::uint32_t saved = params_->editor_width->load(); saved != 0) {
    width = clamp_width(saved);
    // Only for an opening: the screen is asked once, not at every question
    // of an open window's host.
    if (!open_->load() && usable_) {
      width = opening_width(width, usable_(scale()), face_height, params_->lower_tall.load());
    }
  } else if (const std::uint32_t cached = default_width_->load(); cached != 0) {
    width = cached;
  } else {
    width = fitted_width(usable_ ? usable_(scale()) : std::nullopt, face_height);
    // Cached so that repeated questions get the same width without asking the screen again, until
    // the window closes or the scale changes. An unknown area caches 1100.
    default_width_->store(width);
  }
  return Size{width, height_with_face(face_height, params_->lower_tall.load(), width)};
}

plugin_framework::EditorResize Zl58Editor::resize_request() {
  // Id 0 marks an answer with no pending request behind it, only the current size.
  if (const auto requested = params_->resizing->requested())
    return {requested->id, Size{requested->width, requested->height}};
  return {0, size()};
}

void Zl58Editor::resize_result(std::uint64_t id, bool accepted) {
  if (open_->load()) params_->resizing->answer(id, accepted);
}

bool Zl58Editor::set_scale_factor(float factor) {
  if (open_->load()) return false;
  // The bits are compared, not the float values, so a repeated NaN counts as unchanged. The cache
  // goes on a change because the usable area was asked for with the old scale.
  if (scale_.exchange(std::bit_cast<std::uint32_t>(factor)) != std::bit_cast<std::uint32_t>(factor))
    default_width_->store(0);
  return true;
}

// Shares ownership of what it resets, so it does not depend on the editor object still being
// there.
Closing Zl58Editor::closing() const { return Closing(open_, default_width_, params_->resizing); }

}  // namespace zl58_plugin::editor
