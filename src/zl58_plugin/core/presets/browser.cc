// The preset browser: the model of the preset bar and drawer.
#include "zl58_plugin/core/presets/presets.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/index.h"
#include "base/unicode.h"
#include "wrenfold_stereo/auto_gain.h"
#include "zl58_panel/core/presets/drop.h"
#include "zl58_plugin/core/params/smooth.h"

namespace zl58_plugin::presets {

namespace {

using zl58_panel::presets::BarTarget;
using zl58_panel::presets::DrawerTarget;
using zl58_panel::presets::Edit;
using zl58_panel::presets::Field;
using zl58_panel::presets::EDIT_FIELD;
using zl58_panel::presets::SAVE_NAME_FIELD;
using zl58_panel::presets::SAVE_TAGS_FIELD;
using zl58_panel::presets::SEARCH_FIELD;
using TargetKind = DrawerTarget::Kind;

// A chosen preset counts as edited once a parameter is this far from it.
constexpr float EDITED_BEYOND = 1e-4f;
// Choosing a preset leaves parameters this close alone.
constexpr float MOVED_BEYOND = 1e-6f;

// The separator goes in front of a tag once there is text: "bass" and "warm" with ", " give "bass,
// warm", and no tags give an empty text.
std::string joined(const library::Tags& tags, std::string_view separator) {
  std::string text;
  for (const std::string& tag : tags) {
    if (!text.empty()) text += separator;
    text += tag;
  }
  return text;
}

std::string_view badge_of(library::Origin origin) {
  switch (origin) {
    case library::Origin::EDITED:
      return "EDITED";
    case library::Origin::YOURS:
      return "YOURS";
    case library::Origin::FACTORY:
      break;
  }
  return "";
}

std::string trimmed(std::string_view text) { return std::string(base::unicode::trim(text)); }

// Steady rather than wall-clock time, so setting the system clock cannot stretch or cut short a
// slide or a double press.
std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace

// An empty clock is replaced by the steady one; passing another lets the caller control time.
Browser::Browser(library::Library library, AutoGainCurve curve, Clock clock)
    : library_(std::move(library)), curve_(std::move(curve)), clock_(clock ? std::move(clock) : Clock(steady_now)) {}

std::string Browser::current(const params::Zl58Params& params) { return params.preset->get(); }

void Browser::set_current(params::SharedText& preset, std::string name) { preset.set(std::move(name)); }

// ---- Lists

void Browser::read_entries() {
  // Replaces the whole vector, so a pointer from an earlier find_entry dangles afterwards. Code
  // that needs an entry across a reread copies it.
  entries_ = library_.entries().entries;  // its problems do not reach the status line
  last_read_ = now();
}

void Browser::reread(params::Zl58Params& params) {
  read_entries();
  refilter(params);
}

// Rebuilds the filtered rows, the tag chips and the place of an open edit from entries_, without
// reading the library again. The chosen tags are collected first because the chips that hold them
// are replaced below.
void Browser::refilter(params::Zl58Params& params) {
  std::vector<std::string> chosen;
  for (const auto& [text, on] : drawer.tags) {
    if (on) chosen.push_back(text);
  }
  const library::Only only{.favorites = drawer.favorites, .mine = drawer.mine, .factory = drawer.factory};
  rows_ = library::matching(entries_, drawer.search.text, chosen, only);

  // Every tag of the library, chosen as before; a chosen tag no preset
  // carries any more stays until it is un-chosen.
  std::vector<std::pair<std::string, bool>> chips;
  // Marks which chosen tags the library still carries. Matching ignores case and the chip takes
  // the library's spelling: a chosen "Bass" keeps "bass" switched on.
  std::vector<bool> kept(chosen.size(), false);
  for (const std::string& tag : library::tags_of(entries_)) {
    bool on = false;
    const std::string lower = base::unicode::to_lower(tag);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (base::unicode::to_lower(chosen[i]) == lower) {
        on = true;
        kept[i] = true;
      }
    }
    chips.emplace_back(tag, on);
  }
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (!kept[i]) chips.emplace_back(chosen[i], true);
  }
  drawer.tags = std::move(chips);
  clamp_scrolls();

  // The row's index may have shifted or been filtered away, so an open edit is found again by name
  // and origin. Comparing the origin keeps an edit begun on one's own preset from passing to a
  // factory one of the same name.
  if (edit_kind_) {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Entry& entry) {
      return edit_name_ && library::same(entry.sound.name, *edit_name_) && entry.origin == edit_origin_;
    });
    if (found != rows_.end()) {
      edit_row_ = static_cast<std::size_t>(found - rows_.begin());
      set_edit_scene();
    } else {
      end_edit();
    }
  }
  rows(params);
}

// Writes the drawer's rows one for one and in the order of rows_, which lets a pressed row's index
// be used directly on rows_.
void Browser::rows(params::Zl58Params& params) {
  const std::string name = current(params);
  drawer.rows.clear();
  drawer.rows.reserve(rows_.size());
  for (const Entry& entry : rows_) {
    drawer.rows.push_back(zl58_panel::presets::Row{
        .name = entry.sound.name,
        .tags = joined(entry.sound.tags, " \u00b7 "),
        .badge = badge_of(entry.origin),
        .favorite = entry.favorite,
        .current = library::same(entry.sound.name, name),
    });
  }
  clamp_scrolls();
}

std::size_t Browser::visible_rows() const {
  // Worked out from the lettering at every call, so the scroll limits follow a change of scale.
  // The first argument is 254 at a print scale of 1 and 280 at 1.5.
  const double s = drawer.lettering.print;
  return zl58_panel::presets::drop::visible_rows(202.0 + 52.0 * s, s);
}

std::size_t Browser::visible_chip_rows() const { return zl58_panel::presets::drop::tag_lines(drawer.lettering.print); }

std::size_t Browser::last_row_scroll() const {
  const std::size_t rows = rows_.size();
  const std::size_t shown = visible_rows();
  // The comparison guards the unsigned subtraction: 30 rows with 12 shown scroll up to 18, and 5
  // rows do not scroll.
  return rows > shown ? rows - shown : 0;
}

std::size_t Browser::last_tag_scroll() const {
  // Chips stand two to a line, rounded up: 7 tags take 4 lines, so with 3 lines shown the last
  // scroll is 1.
  const std::size_t chip_lines = (drawer.tags.size() + 1) / 2;
  const std::size_t lines = visible_chip_rows();
  return chip_lines > lines ? chip_lines - lines : 0;
}

// Needed after anything that shortens a list or changes how much of it fits, or the view could
// start past its end.
void Browser::clamp_scrolls() {
  drawer.row_scroll = std::min(drawer.row_scroll, last_row_scroll());
  drawer.tag_scroll = std::min(drawer.tag_scroll, last_tag_scroll());
}

void Browser::scroll(std::int64_t rows) {
  drawer.row_scroll = base::shifted_back(drawer.row_scroll, rows, last_row_scroll());
}

void Browser::scroll_tags(std::int64_t lines) {
  drawer.tag_scroll = base::shifted_back(drawer.tag_scroll, lines, last_tag_scroll());
}

// Scrolls no further than needed. With 10 rows shown from row 0, row 14 moves the start to 5; from
// a start of 5, row 3 moves it to 3.
void Browser::bring_into_view(std::size_t row) {
  const std::size_t shown = visible_rows();
  if (row < drawer.row_scroll) drawer.row_scroll = row;
  if (row >= drawer.row_scroll + shown) drawer.row_scroll = row + 1 - shown;
}

// A name that the filters hide leaves the scroll as it is.
void Browser::bring_into_view(std::string_view name) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (library::same(rows_[i].sound.name, name)) {
      bring_into_view(i);
      return;
    }
  }
}

// Searches the whole library and not the filtered rows, so the bar still knows a preset that the
// drawer's search hides. The pointer holds until the next read.
const library::Entry* Browser::find_entry(std::string_view name) const {
  for (const Entry& entry : entries_) {
    if (library::same(entry.sound.name, name)) return &entry;
  }
  return nullptr;
}

// ---- Each frame

void Browser::tick(params::Zl58Params& params) {
  const auto time = now();
  // Only an open drawer rereads at intervals. If this is also the first read, it sets last_read_
  // and the unfiltered start below is skipped.
  if (open_ && (!last_read_ || time - *last_read_ > REREAD_EVERY)) reread(params);
  if (motion_ && time - motion_->start >= MOTION) motion_.reset();
  if (!last_read_) {
    // The first frame: the arrows step through the whole library until the
    // drawer is opened.
    read_entries();
    rows_ = entries_;
  }

  const std::string name = current(params);
  const Entry* found = find_entry(name);
  // The name lives in the parameter set and can change without choose, so a difference from
  // chosen_ means the targets must be derived anew. While the name stays the same they are kept
  // and not recomputed every frame.
  if (!chosen_ || !library::same(chosen_->name, name)) {
    if (found != nullptr) {
      chosen_ = Chosen{name, targets_of_sound(params, found->sound)};
    } else {
      // Without a library entry there are no targets to compare with, and the bar shows no edit.
      chosen_.reset();
    }
  }

  bool edited = false;
  if (chosen_) {
    const SoundParams list(params);
    for (const auto& [id, target] : chosen_->targets) {
      const SoundParam* param = list.find(id);
      // The distance is in normalized units: against a target of 0.5, a parameter at 0.50005 is
      // unedited and one at 0.5002 is edited. Ids that the parameter list lacks are skipped.
      if (param != nullptr && std::abs(param->normalized() - target) > EDITED_BEYOND) {
        edited = true;
        break;
      }
    }
  }

  // Prefers the library's spelling; a name it does not hold is still shown, as not loaded.
  bar.name = found != nullptr ? found->sound.name : name;
  bar.loaded = found != nullptr;
  bar.edited = edited;
  bar.favourite = found != nullptr && found->favorite;
  bar.drawer_open = open_;
  bar.panel = params.editor_panel->load();
}

// ---- The drawer's motion

void Browser::show(params::Zl58Params& params, bool open) {
  // Returning early keeps a repeated call from restarting the slide.
  if (open == open_) return;
  open_ = open;
  motion_ = Motion{now(), open};
  if (open) {
    // A closed drawer does not reread at intervals, so its list may be out of date by now.
    reread(params);
    focus(SEARCH_FIELD);
  } else {
    // Comes before the focus is cleared, because ending an edit can itself move the focus to the
    // search field.
    end_edit();
    drawer.focus.reset();
    drawer.hovered.reset();
  }
}

void Browser::close_for_page(params::Zl58Params& params) {
  if (open_) show(params, false);
  // Drops the slide that show has just started, so reveal gives 0 at once.
  motion_.reset();
}

// Checks the time itself, since a finished motion stays set until the next tick.
bool Browser::sliding() const { return motion_ && now() - motion_->start < MOTION; }

double Browser::reveal() const {
  if (!motion_) return open_ ? 1.0 : 0.0;
  const std::chrono::duration<double> since = now() - motion_->start;
  const double t = std::clamp(since.count() / std::chrono::duration<double>(MOTION).count(), 0.0, 1.0);
  // Eases out, fast first and slow at the end: halfway through, an opening drawer is 0.75 revealed
  // and a closing one 0.25.
  const double e = 1.0 - (1.0 - t) * (1.0 - t);
  return motion_->opening ? e : 1.0 - e;
}

// ---- Loading a sound

void Browser::load_curve(params::Zl58Params& params, const library::Curve& curve) {
  // A loader given at construction takes the place of the parameter set's own drive curve.
  if (curve_.load) {
    curve_.load(curve);
  } else {
    params.drive_curve.load_preset(curve);
  }
}

// Sends parameters to normalized targets, marking the smoothed ones so that the audio thread jumps
// instead of gliding. Ids that the parameter list lacks are passed over.
void Browser::move_to(params::Zl58Params& params, plugin_framework::GuiContext& gui, const Targets& targets,
                      float tolerance) {
  const SoundParams list(params);
  // If this lookup fails, the values are still set, but without marks, and so they glide.
  const auto smoothed = params::smooth::params_of(params.param_map());
  // One generation serves the whole batch; it restarts the landing window and makes marks left
  // from an earlier batch stale.
  const std::uint32_t generation = params.lands.begin();
  for (const auto& [id, target] : targets) {
    const SoundParam* param = list.find(id);
    if (param == nullptr) continue;
    const float now_at = param->normalized();
    // With a tolerance of 0.000001, a distance of 0.0000005 is left alone and 0.00001 is moved. A
    // tolerance of 0 moves anything not exactly equal.
    if (tolerance > 0.0f ? !(std::abs(now_at - target) > tolerance) : now_at == target) continue;
    // The mark goes first: if the audio thread saw the new value without it, a glide would start.
    if (smoothed) params.lands.mark(generation, *smoothed, id, target);
    param->set_once(gui, target);
  }
}

// Loads a preset: parameters, then drive curve, then name. The targets are kept in chosen_ along
// with the name, so the next tick finds the two in agreement and measures edits from what was
// loaded.
void Browser::choose(params::Zl58Params& params, plugin_framework::GuiContext& gui, const Entry& entry) {
  Targets targets = targets_of_sound(params, entry.sound);
  move_to(params, gui, targets, MOVED_BEYOND);
  // A sound without a curve for the present quality mode leaves the current curve in place.
  const auto curve = entry.sound.curve(params::choice<params::QualityMode>(params.quality));
  if (curve) load_curve(params, *curve);
  set_current(*params.preset, entry.sound.name);
  chosen_ = Chosen{entry.sound.name, std::move(targets)};
  rows(params);
}

void Browser::step(params::Zl58Params& params, plugin_framework::GuiContext& gui, int direction) {
  if (rows_.empty()) return;
  const std::string name = current(params);
  const auto count = static_cast<std::ptrdiff_t>(rows_.size());
  // The start when the current preset is not among the rows: the first going forward, the last
  // going back.
  std::ptrdiff_t index = direction < 0 ? count - 1 : 0;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    if (library::same(rows_[static_cast<std::size_t>(i)].sound.name, name)) {
      // Adding count before the second remainder is needed because C++ gives a negative remainder:
      // from row 0 of 5, a step back is (-1 % 5 + 5) % 5 = 4.
      index = ((i + (direction < 0 ? -1 : 1)) % count + count) % count;
      break;
    }
  }
  const Entry entry = rows_[static_cast<std::size_t>(index)];  // a copy: choose rebuilds the views
  choose(params, gui, entry);
  bring_into_view(static_cast<std::size_t>(index));
}

// Restores the initial sound through the same path as a preset, so smoothed parameters land here
// too.
void Browser::init(params::Zl58Params& params, plugin_framework::GuiContext& gui) {
  end_edit();
  const Values values = library::Sound{}.values_on(static_cast<std::uint32_t>(params.calibration()), law_of(params));
  const SoundParams list(params);
  Targets targets;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string_view id = list.id(i);
    // The bend range is left where it is.
    if (id == BEND_RANGE_ID) continue;
    const auto value = std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == id; });
    // A parameter that the initial sound gives no value for goes to its own default.
    targets.emplace_back(id, value != values.end() ? list.param(i).normalized_of(value->second)
                                                   : list.param(i).default_normalized());
  }
  // Zero tolerance, so even the smallest deviation is put back.
  move_to(params, gui, targets, 0.0f);
  load_curve(params, wrenfold_stereo::auto_gain::DEFAULT_POINTS);
  set_current(*params.preset, "");
  chosen_.reset();
  // Forgets the last row press, or a quick press on that row would count as its second and close
  // the drawer.
  last_press_.reset();
  focus(SEARCH_FIELD);
  drawer.status = "Initial sound restored. SAVE AS keeps your new patch.";
  rows(params);
  // Brings the bar up to date now, without waiting for the next frame.
  tick(params);
}

// ---- Saving

void Browser::save(params::Zl58Params& params) {
  const std::string name = trimmed(drawer.save_name.text);
  if (name.empty()) {
    focus(SAVE_NAME_FIELD);
    return;
  }
  // Parsed before anything is written, so a bad tag list leaves the library and the typed text
  // untouched.
  auto tags = library::parse_tags(drawer.save_tags.text);
  if (!tags) {
    drawer.status = tags.error();
    return;
  }
  const auto saved = save_sound(params, name, std::move(*tags));
  if (!saved) {
    drawer.status = saved.error();
    return;
  }
  drawer.status = fmt::format("Saved {}.", saved->sound.name);
  // The fields are emptied only after success; a failed save keeps what was typed.
  drawer.save_name = Field();
  drawer.save_tags = Field();
  drawer.replaces = false;
  drawer.focus.reset();
}

base::expected<library::Entry, std::string> Browser::save_sound(params::Zl58Params& params, std::string_view name,
                                                              std::optional<library::Tags> tags) {
  const library::Curve curve = curve_.saved ? curve_.saved() : params.drive_curve.saved().points;
  // The quality mode is stored with the curve, to record which mode it was measured in.
  const bool lo = params::choice<params::QualityMode>(params.quality) == params::QualityMode::LO;
  auto saved = library_.save_on(name, values_now(params), law_of(params), std::move(tags),
                                library::MeasuredCurve{curve, lo});
  if (saved) {
    set_current(*params.preset, saved->sound.name);
    // The targets come from the sound as saved, not from the live values, so the comparison in
    // tick matches what a later load would set.
    chosen_ = Chosen{saved->sound.name, targets_of_sound(params, saved->sound)};
  }
  reread(params);
  // Follows the reread, as the new preset has no row before it.
  if (saved) bring_into_view(saved->sound.name);
  return saved;
}

void Browser::saving_says() {
  const std::string name = trimmed(drawer.save_name.text);
  // Looks through the whole library, since a save also replaces a preset that the filters hide.
  const Entry* found = name.empty() ? nullptr : find_entry(name);
  if (found == nullptr) {
    drawer.replaces = false;
    drawer.status.clear();
    return;
  }
  drawer.replaces = true;
  drawer.status = found->origin == library::Origin::FACTORY
                      ? std::string("Saved as yours in place of the factory's (REVERT brings it back).")
                      : fmt::format("Replaces your {}.", found->sound.name);
}

// ---- Row edits

void Browser::set_edit_scene() {
  // Both the kind and the row are needed to draw an edit; with either missing the drawer shows
  // none.
  if (!edit_kind_ || !edit_row_) {
    drawer.edit.reset();
    return;
  }
  Edit edit;
  switch (*edit_kind_) {
    // The two deletions share one kind in the drawer and differ in the flag, which is true for a
    // preset not purely one's own.
    case EditKind::DELETE_OWN:
      edit = Edit{Edit::Kind::DELETE, false};
      break;
    case EditKind::DELETE_FACTORY:
      edit = Edit{Edit::Kind::DELETE, true};
      break;
    case EditKind::RENAME:
      edit = Edit{Edit::Kind::RENAME, false};
      break;
    case EditKind::TAGS:
      edit = Edit{Edit::Kind::TAGS, false};
      break;
  }
  drawer.edit = std::pair{*edit_row_, edit};
}

void Browser::begin_edit(std::size_t row, const Entry& entry, EditKind kind) {
  edit_row_ = row;
  edit_kind_ = kind;
  // Name and origin are kept beside the row because they still identify the preset after the list
  // is rebuilt.
  edit_name_ = entry.sound.name;
  edit_origin_ = entry.origin;
  set_edit_scene();
}

void Browser::end_edit() {
  // Moves the focus only if the edit held it, so typing in another field is not interrupted.
  if (drawer.focus == EDIT_FIELD) drawer.focus = SEARCH_FIELD;
  edit_kind_.reset();
  edit_name_.reset();
  edit_row_.reset();
  drawer.edit.reset();
}

std::optional<library::Entry> Browser::edited_now(params::Zl58Params& params) {
  // Reading again ends an edit whose preset is gone, so the name is taken
  // first to say which one went.
  const std::optional<std::string> name = edit_name_;
  const library::Origin origin = edit_origin_;
  reread(params);
  if (!name) return std::nullopt;
  for (const Entry& entry : rows_) {
    // Returns a copy, which stays valid when the caller changes the library and rereads it.
    if (library::same(entry.sound.name, *name) && entry.origin == origin) return entry;
  }
  drawer.status = fmt::format("{} is no longer there.", *name);
  return std::nullopt;
}

void Browser::commit_edit(params::Zl58Params& params) {
  if (!edit_kind_) return;
  // Taken before edited_now, whose reread can end the edit and clear the kind.
  const EditKind kind = *edit_kind_;
  const auto entry = edited_now(params);
  if (!entry) return;
  std::string shown = entry->sound.name;
  // Starts as success; a failed rename or tag change replaces it with the error.
  base::expected<void, std::string> done;
  if (kind == EditKind::RENAME) {
    const auto renamed = rename_preset(params, entry->sound.name, drawer.edit_field.text);
    if (renamed) {
      shown = renamed->sound.name;
    } else {
      done = tl::unexpected(renamed.error());
    }
  } else if (kind == EditKind::TAGS) {
    auto tags = library::parse_tags(drawer.edit_field.text);
    done = tags ? library_.tag(entry->sound.name, std::move(*tags)) : tl::unexpected(tags.error());
  } else {
    // Deletions are carried out by the OK key in drawer_press.
    return;
  }
  if (done) {
    // Only success ends the edit here. On an error the field stays open with its text and the
    // status says why.
    end_edit();
    drawer.focus = SEARCH_FIELD;
  } else {
    drawer.status = done.error();
  }
  reread(params);
  bring_into_view(shown);
}

base::expected<library::Entry, std::string> Browser::rename_preset(params::Zl58Params& params,
                                                                 std::string_view old_name,
                                                                 std::string_view new_name) {
  auto renamed = library_.rename(old_name, new_name);
  // The bar's name follows the rename when the current preset is the one renamed. The old name in
  // chosen_ then differs, and the next tick derives the targets again.
  if (renamed && library::same(current(params), old_name)) set_current(*params.preset, renamed->sound.name);
  return renamed;
}

// ---- Presses

void Browser::focus(std::uint8_t field) {
  // Going through here also raises asks_keys; the Tab key changes the focus alone.
  drawer.focus = field;
  asks_keys = true;
}

void Browser::toggle_favorite(const Entry& entry, params::Zl58Params& params) {
  report(library_.favorite(entry.sound.name, !entry.favorite));
  reread(params);
}

void Browser::bar_press(params::Zl58Params& params, plugin_framework::GuiContext& gui, BarTarget target) {
  switch (target) {
    case BarTarget::STAR:
      // Passes a copy, because toggling rereads the library and frees the entry that the pointer
      // leads to.
      if (const Entry* entry = find_entry(current(params))) toggle_favorite(Entry(*entry), params);
      break;
    case BarTarget::PREVIOUS:
      step(params, gui, -1);
      break;
    case BarTarget::NAME:
      show(params, !open_);
      break;
    case BarTarget::NEXT:
      step(params, gui, +1);
      break;
    case BarTarget::SAVE: {
      // Opening comes first: it rereads the library, which would invalidate an entry found
      // earlier, and focuses the search field, which the focus below overrides.
      if (!open_) show(params, true);
      const Entry* entry = find_entry(current(params));
      drawer.save_name = Field(entry != nullptr ? entry->sound.name : "");
      drawer.save_tags = Field(entry != nullptr ? joined(entry->sound.tags, ", ") : "");
      focus(SAVE_NAME_FIELD);
      // Reads the name field, so it must follow the filling of it.
      saving_says();
      break;
    }
    default:
      break;
  }
}

void Browser::drawer_press(params::Zl58Params& params, plugin_framework::GuiContext& gui,
                           const DrawerTarget& target, double x) {
  // Gives null for an index past the rows, as when the list has shrunk since the target was worked
  // out.
  const auto row = [&]() -> const Entry* { return target.index < rows_.size() ? &rows_[target.index] : nullptr; };
  switch (target.kind) {
    case TargetKind::FIELD: {
      // The limit also makes the cast to 8 bits below lossless.
      if (target.index > SAVE_TAGS_FIELD) break;
      const auto number = static_cast<std::uint8_t>(target.index);
      Field& field = drawer.field(number);
      field.caret = zl58_panel::presets::drop::caret_at(drawer, field, number, x);
      focus(number);
      break;
    }
    case TargetKind::ALL:
    case TargetKind::FACTORY:
    case TargetKind::FAVORITES:
    case TargetKind::MINE:
      // The three filters exclude one another, and ALL matches none of the comparisons, which
      // clears them.
      drawer.factory = target.kind == TargetKind::FACTORY;
      drawer.favorites = target.kind == TargetKind::FAVORITES;
      drawer.mine = target.kind == TargetKind::MINE;
      drawer.row_scroll = 0;
      refilter(params);
      break;
    case TargetKind::CLOSE:
      if (open_) show(params, false);
      break;
    case TargetKind::TAG:
      if (target.index < drawer.tags.size()) {
        // Tags toggle independently of one another, unlike the filters above.
        drawer.tags[target.index].second = !drawer.tags[target.index].second;
        drawer.row_scroll = 0;
        refilter(params);
      }
      break;
    case TargetKind::ROW: {
      if (row() == nullptr) break;
      end_edit();
      const auto time = now();
      // A double press needs the same row index within DOUBLE_PRESS. The first press has already
      // loaded the preset, so the second mainly closes the drawer.
      const bool second = last_press_ && last_press_->second == target.index && time - last_press_->first < DOUBLE_PRESS;
      const Entry entry = *row();
      choose(params, gui, entry);
      if (second) {
        last_press_.reset();
        show(params, false);
      } else {
        last_press_ = std::pair{time, target.index};
      }
      break;
    }
    case TargetKind::STAR:
      if (row() != nullptr) toggle_favorite(Entry(*row()), params);
      break;
    case TargetKind::ROW_KEY: {
      if (row() == nullptr) break;
      const Entry entry = *row();
      switch (target.action) {
        case DrawerTarget::RENAME:
          begin_edit(target.index, entry, EditKind::RENAME);
          drawer.edit_field = Field(entry.sound.name);
          focus(EDIT_FIELD);
          break;
        case DrawerTarget::TAGS:
          begin_edit(target.index, entry, EditKind::TAGS);
          drawer.edit_field = Field(joined(entry.sound.tags, ", "));
          focus(EDIT_FIELD);
          break;
        case DrawerTarget::REVERT:
          // Reverts at once, without the confirmation that a deletion asks for.
          report(library_.revert(entry.sound.name));
          reread(params);
          break;
        case DrawerTarget::DELETE:
          // Only opens the confirmation; OK does the removal. Any origin other than YOURS, an
          // edited preset included, counts as the factory's.
          begin_edit(target.index, entry,
                     entry.origin == library::Origin::YOURS ? EditKind::DELETE_OWN : EditKind::DELETE_FACTORY);
          break;
        case DrawerTarget::OK:
          // OK acts only on the row whose edit is open.
          if (edit_kind_ && edit_row_ == target.index) {
            if (*edit_kind_ == EditKind::RENAME || *edit_kind_ == EditKind::TAGS) {
              // edited_now in the next branch plays the part it has in commit_edit: it rereads
              // first, so a preset that has gone or changed origin is reported and not removed.
              commit_edit(params);
            } else if (const auto edited = edited_now(params)) {
              report(library_.remove(edited->sound.name));
            }
          }
          end_edit();
          reread(params);
          break;
        case DrawerTarget::CANCEL:
          end_edit();
          break;
        default:
          break;
      }
      break;
    }
    case TargetKind::SAVE:
      save(params);
      break;
    case TargetKind::FACTORY_RESET: {
      const auto restored = library_.restore();
      if (!restored) {
        drawer.status = restored.error();
      } else if (restored->empty()) {
        // An empty list is a success with nothing to bring back, told apart from an error.
        drawer.status = "No factory preset was deleted.";
      } else {
        drawer.status = fmt::format("Restored {}.", fmt::join(*restored, ", "));
      }
      reread(params);
      break;
    }
    case TargetKind::INIT:
      init(params, gui);
      break;
    default:
      break;
  }
}

bool Browser::key(params::Zl58Params& params, plugin_framework::GuiContext& gui, const Key& key) {
  // The result tells whether the drawer used the key. Closed, it uses none; open, it takes
  // releases too, but leaves presses with control or meta to others.
  if (!open_) return false;
  if (key.release) return true;
  if (key.control || key.meta) return false;
  using Code = Key::Code;
  // With no field focused, typing goes to the search.
  const std::uint8_t focused = drawer.focus.value_or(SEARCH_FIELD);
  switch (key.code) {
    case Code::ENTER:
      if (drawer.focus == EDIT_FIELD) {
        commit_edit(params);
      } else if (drawer.focus == SAVE_NAME_FIELD || drawer.focus == SAVE_TAGS_FIELD) {
        save(params);
      } else {
        show(params, false);
      }
      return true;
    case Code::TAB:
      // From the edit field, or from no focus at all, Tab leads to the search field.
      drawer.focus = drawer.focus == SEARCH_FIELD    ? SAVE_NAME_FIELD
                     : drawer.focus == SAVE_NAME_FIELD ? SAVE_TAGS_FIELD
                                                      : SEARCH_FIELD;
      return true;
    case Code::DOWN:
    case Code::UP:
      // The arrows step through presets only from the search field; elsewhere the key is passed
      // on.
      if (focused != SEARCH_FIELD) return false;
      step(params, gui, key.code == Code::DOWN ? +1 : -1);
      return true;
    case Code::ESCAPE:
      // The first Escape gives up an open edit, and the next closes the drawer.
      if (edit_kind_) {
        end_edit();
        drawer.focus = SEARCH_FIELD;
      } else {
        show(params, false);
      }
      return true;
    case Code::TEXT:
    case Code::LEFT:
    case Code::RIGHT:
    case Code::HOME:
    case Code::END:
    case Code::BACKSPACE:
    case Code::DELETE: {
      Field& field = drawer.field(focused);
      switch (key.code) {
        case Code::TEXT:
          field.insert(key.text);
          break;
        case Code::LEFT:
          field.left();
          break;
        case Code::RIGHT:
          field.right();
          break;
        case Code::HOME:
          field.home();
          break;
        case Code::END:
          field.end();
          break;
        case Code::BACKSPACE:
          field.backspace();
          break;
        default:
          field.delete_();
          break;
      }
      // Makes the fallback to the search field lasting once a key has been used there.
      drawer.focus = focused;
      if (focused == SAVE_NAME_FIELD) saving_says();
      if (focused == SEARCH_FIELD) {
        // A changed search gives a different list, so it is shown from its top.
        drawer.row_scroll = 0;
        refilter(params);
      }
      return true;
    }
    case Code::OTHER:
      break;
  }
  return false;
}

// ---- Lettering and the list for the pads

void Browser::set_lettering(double text_scale, double row_scale) {
  drawer.lettering = zl58_panel::art::Lettering{text_scale, row_scale};
  // Larger lettering can change how many rows and chip lines fit, which moves the last scroll
  // positions.
  clamp_scrolls();
}

std::optional<std::vector<std::string>> Browser::list_changed() {
  std::vector<std::string> names;
  names.reserve(rows_.size());
  for (const Entry& entry : rows_) names.push_back(entry.sound.name);
  // Compares names in order, so a change of tags or favorites alone is not reported. The list is
  // remembered before it is returned, and an unchanged one gives nothing at the next call.
  if (reported_ == names) return std::nullopt;
  reported_ = names;
  return names;
}

}  // namespace zl58_plugin::presets
