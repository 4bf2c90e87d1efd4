/*
 * Maps the layout text onto plain records and supplies the official text. File::read() hands the
 * text to the record reader, which goes through the describe() functions to match keys with
 * fields, from File down to its entries. Only the form is settled here; ranges, known controls and
 * overlaps are judged later, when an Arrangement is made from the File.
 */
#include "zl58_panel/core/arrangement_text.h"

#include <tuple>

#include "base/io/record.h"
#include "embedded/official_layout.h"

namespace zl58_panel {

// Points and pairs are read from arrays of numbers: the first two, further
// ones ignored.
static auto record_tuple(Point& p) { return std::tie(p.x, p.y); }
static auto record_tuple(Size& s) { return std::tie(s.width, s.height); }

namespace arrangement {

using base::record::Fields;

void describe(Fields& f, Fixtures& r);
void describe(Fields& f, PanelEntry& r);
void describe(Fields& f, SectionEntry& r);
void describe(Fields& f, PlateEntry& r);
void describe(Fields& f, ControlEntry& r);
void describe(Fields& f, TextEntry& r);
void describe(Fields& f, File& r);

void describe(Fields& f, Fixtures& r) {
  // A key not listed in these functions ends up in `unknown` and is reported as passed over, so a
  // new field needs its line here.
  f("gate", r.gate)("quality", r.quality)("midi", r.midi)("screws", r.screws)("tempo", r.tempo)(
       "velocity", r.velocity)
      .unknown(r.unknown);
}

void describe(Fields& f, PanelEntry& r) { f("height", r.height).unknown(r.unknown); }

void describe(Fields& f, SectionEntry& r) { f("from", r.from)("to", r.to).unknown(r.unknown); }

void describe(Fields& f, PlateEntry& r) { f("at", r.at)("size", r.size)("group", r.group).unknown(r.unknown); }

void describe(Fields& f, ControlEntry& r) {
  // Takes the keys of knobs and slides alike; whether one suits the control is decided later.
  f("param", r.param)("at", r.at)("big", r.big)("cap", r.cap)("arrows", r.arrows)("size", r.size)(
       "legends", r.legends)("legend_y", r.legend_y)
      .unknown(r.unknown);
}

void describe(Fields& f, TextEntry& r) {
  f("text", r.text)("at", r.at)("size", r.size)("title", r.title)("grow", r.grow)("head", r.head)("breaks", r.breaks)
      .unknown(r.unknown);
}

void describe(Fields& f, File& r) {
  f("format", r.format)("controls", r.controls)("fixtures", r.fixtures)("panel", r.panel)("section", r.section)(
       "plate", r.plate)("control", r.control)("text", r.text)
      .unknown(r.unknown);
}

base::expected<File, std::string> File::read(std::string_view text) { return base::record::read_text<File>(text); }

std::string_view official_text() {
  const auto bytes = embedded::official_layout();
  // The length is passed along, so the bytes need no closing zero.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace arrangement
}  // namespace zl58_panel
