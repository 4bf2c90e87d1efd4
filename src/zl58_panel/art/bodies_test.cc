// Every body the face art writes for a whole layout is a document the SVG
// reader takes: well-formed, and every url(#…) it uses is defined in it.
#include <expat.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "zl58_panel/art/controls.h"
#include "zl58_panel/art/document.h"
#include "zl58_panel/core/art/face.h"
#include "zl58_panel/core/art/face_testing.h"
#include "zl58_panel/core/art/fonts.h"

namespace zl58_panel::art {
namespace {

struct Refs {
  std::set<std::string> defined;
  std::set<std::string> used;
};

// Expat calls this at each start tag with names and values alternating in one array that ends in a
// null pointer. The strings belong to the parser, so the sets keep copies.
void XMLCALL on_start(void* data, const XML_Char*, const XML_Char** attributes) {
  Refs& refs = *static_cast<Refs*>(data);
  for (int i = 0; attributes[i]; i += 2) {
    const std::string_view name = attributes[i], value = attributes[i + 1];
    if (name == "id") refs.defined.emplace(value);
    // One value may hold several references, so the search goes on after each hit. In "url(#a)"
    // the id starts at 5 and ends before the bracket at 6. Without a closing bracket the count is
    // huge and substr stops at the end of the value.
    for (auto at = value.find("url(#"); at != std::string_view::npos; at = value.find("url(#", at + 1)) {
      const auto from = at + 5;
      refs.used.emplace(value.substr(from, value.find(')', from) - from));
    }
  }
}

// Empty when the body wrapped in the face document is well-formed and
// defines what it uses; otherwise what is wrong.
std::string check(const std::string& body) {
  const std::string doc = document({0, 0, 3002, 2549.8}, 790, 671, body);
  Refs refs;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &refs);
  XML_SetStartElementHandler(parser, on_start);
  // The final 1 marks this as the whole document, so an element left open is an error too.
  const bool parsed = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  std::string problem;
  // The error has to be read before the parser is freed.
  if (!parsed) problem = std::string("not well-formed: ") + XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  // Compared only after parsing, so a reference may come before its definition. After a parse
  // error the sets hold just what was seen up to it, and an id defined further on is reported as
  // well.
  for (const std::string& id : refs.used) {
    if (!refs.defined.contains(id)) problem += " url(#" + id + ") undefined";
  }
  return problem;
}

std::vector<std::pair<std::string, std::string>> bodies(const arrangement::Arrangement& layout, Lettering lettering) {
  // Each body is paired with a name for the failure message. The two halves of background_split
  // are listed separately, so each must define the ids it uses.
  std::vector<std::pair<std::string, std::string>> all = {
      {"printed", printed_in(layout, lettering)},
      {"drawn background", background_in(layout, lettering)},
      {"drawn panel", background_split(layout, lettering).first},
      {"drawn parts", background_split(layout, lettering).second},
      {"grime", grime_in(layout)},
      {"slots", slots_in(layout)},
      {"edge", edge_worn_in(layout)},
      {"knob shadows", knob_shadows_in(layout)},
      {"tip", tip(fonts(), "VCF FREQUENCY · 1.2 kHz", {0, 100}, 12 * lettering.text).svg},
  };
  // Both ends of the value range are drawn for everything that moves.
  for (const double v : {0.0, 1.0}) {
    all.emplace_back("gate", gate_at(layout.gate, v).svg);
    all.emplace_back("pitch bend", midi_bar_at(layout.midi, Bar::PitchBend, v).svg);
    all.emplace_back("modulation", midi_bar_at(layout.midi, Bar::Modulation, v).svg);
    for (const controls::Control& c : layout.controls) {
      const std::string name = std::string(c.param) + (v == 0 ? " at 0" : " at 1");
      all.emplace_back(name, control(c, v).svg);
      const Layer worn = control_worn(c, v);
      all.emplace_back(name + " worn", worn.svg);
      // Overlays are checked as documents of their own, apart from the layer that carries them.
      for (const Overlay& o : worn.overlays) all.emplace_back(name + " worn light", o.svg);
    }
  }
  return all;
}

TEST(FaceArtBodies, EveryBodyOfTheOfficialFaceIsAWellFormedDocument) {
  const arrangement::Arrangement official = testing::official_layout();
  arrangement::Arrangement macro_face = official.with_macros(true);
  // macro_face is a separate object, so setting its velocity leaves the official layout as it was.
  macro_face.velocity = Point{914, 420};
  const arrangement::Arrangement& with_plates = macro_face;
  for (const arrangement::Arrangement* layout : {&official, &with_plates}) {
    // Both members of the lettering get the same factor; the tip's size, for one, goes from 12 to
    // 15.6.
    for (const double f : {1.0, 1.3}) {
      for (const auto& [name, body] : bodies(*layout, {f, f})) {
        EXPECT_EQ(check(body), "") << name << " at lettering " << f << (layout->macros ? " with macros" : "");
      }
    }
  }
}

}  // namespace
}  // namespace zl58_panel::art
