// For tests: SVG text read back as a flat list of elements with their
// attributes and text, through expat, so tests check what a renderer reads.
#pragma once

#include <expat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl58_panel::svg::testing {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // the character data directly inside it

  std::string at(const std::string& attribute) const {
    const auto it = attributes.find(attribute);
    return it == attributes.end() ? std::string() : it->second;
  }
};

// The elements of `body` (wrapped in an svg root, which is left out) in
// document order; none when it is not well-formed.
inline std::optional<std::vector<Element>> elements(std::string_view body) {
  struct State {
    std::vector<Element> out;
    std::vector<std::size_t> open;
  } state;
  const std::string doc = "<svg xmlns='http://www.w3.org/2000/svg'>" + std::string(body) + "</svg>";
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& s = *static_cast<State*>(data);
        Element e;
        e.name = name;
        for (int i = 0; attributes[i]; i += 2) e.attributes[attributes[i]] = attributes[i + 1];
        s.open.push_back(s.out.size());
        s.out.push_back(std::move(e));
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
    auto& s = *static_cast<State*>(data);
    if (!s.open.empty()) s.out[s.open.back()].text.append(text, static_cast<std::size_t>(length));
  });
  const bool ok = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  if (!ok) return std::nullopt;
  state.out.erase(state.out.begin());  // the root
  return std::move(state.out);
}

}  // namespace zl58_panel::svg::testing
