// The official panel layout for the face art's tests, taken straight from
// the built-in layout text: the text places every control at its table
// centre with its table look, so the controls are the table's rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "zl58_panel/arrangement.h"
#include "zl58_panel/arrangement_text.h"
#include "zl58_panel/controls.h"

namespace zl58_panel::art::testing {

inline arrangement::Arrangement official_layout() {
  const auto file = arrangement::File::read(arrangement::official_text());
  if (!file) {
    ADD_FAILURE() << file.error();
    std::abort();
  }
  arrangement::Arrangement layout;
  layout.controls.assign(controls::TABLE.begin(), controls::TABLE.end());
  for (const auto& s : file->section) {
    const Point from = scan(s.from), to = scan(s.to);
    layout.sections.push_back({from.x, from.y, to.x, to.y});
  }
  for (const auto& p : file->plate) {
    const Point at = scan(p.at);
    layout.plates.push_back({{at.x, at.y, p.size.width, p.size.height}, p.group});
  }
  for (const auto& t : file->text) {
    Print print;
    const Point at = scan(t.at);
    print.x = at.x;
    print.y = at.y;
    print.text = t.text;
    print.title = t.title.value_or(false);
    print.size = t.size.value_or(print.title ? 20.0 : 9.8);
    print.grow = t.grow == "left" ? Grow::Left : t.grow == "right" ? Grow::Right : Grow::None;
    print.head = t.head.value_or(false);
    print.breaks = t.breaks.value_or(false);
    layout.prints.push_back(std::move(print));
  }
  layout.gate = scan(file->fixtures.gate);
  layout.quality = scan(file->fixtures.quality);
  layout.midi = scan(file->fixtures.midi);
  for (const Point& s : file->fixtures.screws) layout.screws.push_back(scan(s));
  if (file->fixtures.tempo) layout.tempo = scan(*file->fixtures.tempo);
  if (file->fixtures.velocity) layout.velocity = scan(*file->fixtures.velocity);
  return layout;
}

}  // namespace zl58_panel::art::testing
