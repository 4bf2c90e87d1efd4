/*
 * Builds an element tree from XML text by letting expat's callbacks fill one Builder that lives on
 * the stack of parse. A start tag pushes its element onto a stack of open elements and an end tag
 * pops it, so the top is the parent of whatever starts next. The document owns the elements;
 * parent, child and stack links are plain pointers to them. The first failure is kept in the
 * Builder and stops expat, and parse reports it once its loop has ended.
 */
#include "wrenfold_skin_pack/svg/xml.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <exception>

#include <fmt/format.h>

namespace wrenfold_skin_pack::svg::xml {

namespace {

// Stands between namespace and local name in what expat reports. XML 1.0 allows no U+0001 in a
// document, so the first one found is the boundary.
constexpr char SEPARATOR = '\x01';

// For an SVG `rect` the separator is at index 26, after the 26 characters of SVG_NS, and the local
// name starts at 27.
void split(const XML_Char* name, std::string& ns, std::string& local) {
  const std::string_view text(name);
  const std::size_t at = text.find(SEPARATOR);
  if (at == std::string_view::npos) {
    ns.clear();
    local = text;
  } else {
    ns = text.substr(0, at);
    local = text.substr(at + 1);
  }
}

// Handlers never let an exception into expat: the first failure stops the
// parser and is reported after it.
struct Builder {
  XML_Parser parser = nullptr;
  Document document;
  std::vector<Element*> open;
  std::uint64_t nodes = 0;
  std::uint64_t max_nodes = 0;
  std::optional<std::string> stopped;

  // XML_FALSE makes the stop final. Expat may still deliver a few callbacks after it, so count
  // refuses everything once `stopped` is set.
  void stop(std::string why) {
    if (!stopped) stopped = std::move(why);
    XML_StopParser(parser, XML_FALSE);
  }

  bool count() {
    if (stopped) return false;
    // A limit of 2 admits two nodes and stops at the third.
    if (++nodes > max_nodes) {
      stop(fmt::format("more than {} XML nodes", max_nodes));
      return false;
    }
    return true;
  }

  void start(const XML_Char* name, const XML_Char** attributes) {
    if (!count()) return;
    try {
      auto element = std::make_unique<Element>();
      split(name, element->ns, element->local);
      for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        Attribute attribute;
        split(a[0], attribute.ns, attribute.local);
        attribute.value = a[1];
        element->attributes.push_back(std::move(attribute));
      }
      // Taken before the push below, so it equals the element's position in `elements`.
      element->index = document.elements.size();
      if (!open.empty()) {
        element->parent = open.back();
        open.back()->children.push_back(element.get());
      }
      open.push_back(element.get());
      document.elements.push_back(std::move(element));
    } catch (const std::exception&) {
      stop("out of memory");
    }
  }

  void end() {
    // An element refused by count was not pushed, yet its end may still be reported, so the stack
    // can be empty here.
    if (!open.empty()) open.pop_back();
  }

  void instruction() {
    if (!count()) return;
    if (!document.instruction_after) document.instruction_after = document.elements.size();
  }
};

}  // namespace

const std::string* Element::attribute(std::string_view name) const noexcept {
  for (const Attribute& a : attributes) {
    if (a.ns.empty() && a.local == name) return &a.value;
  }
  return nullptr;
}

const std::string* Element::href() const noexcept {
  for (const Attribute& a : attributes) {
    if ((a.ns.empty() || a.ns == XLINK_NS) && a.local == "href") return &a.value;
  }
  return nullptr;
}

base::expected<Document, std::string> parse(std::string_view text, std::uint64_t max_nodes) {
  XML_Parser parser = XML_ParserCreateNS("UTF-8", SEPARATOR);
  if (parser == nullptr) return tl::unexpected(std::string("out of memory"));
  Builder builder;
  builder.parser = parser;
  builder.max_nodes = max_nodes;
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        static_cast<Builder*>(data)->start(name, attributes);
      },
      [](void* data, const XML_Char*) { static_cast<Builder*>(data)->end(); });
  // Expat may deliver one run of text in several pieces, and each piece counts as a node.
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char*, int) { static_cast<Builder*>(data)->count(); });
  XML_SetCommentHandler(parser, [](void* data, const XML_Char*) { static_cast<Builder*>(data)->count(); });
  XML_SetProcessingInstructionHandler(
      parser, [](void* data, const XML_Char*, const XML_Char*) { static_cast<Builder*>(data)->instruction(); });
  XML_SetStartDoctypeDeclHandler(parser, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Builder*>(data)->stop("a document type declaration");
  });
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  bool ok = true;
  std::size_t at = 0;
  do {
    // XML_Parse takes an int length, so 2,500,000,000 bytes go in as two pieces of 1,073,741,823
    // and a last one of 352,516,354.
    const std::size_t n = std::min<std::size_t>(text.size() - at, INT_MAX / 2);
    const bool last = at + n == text.size();
    ok = XML_Parse(parser, text.data() + at, static_cast<int>(n), last) == XML_STATUS_OK;
    at += n;
  } while (ok && at < text.size());
  std::optional<std::string> error;
  // Checked first because after a stop expat itself would only say that parsing was aborted.
  if (builder.stopped) {
    error = std::move(builder.stopped);
  } else if (!ok) {
    // Expat counts lines from 1 but columns from 0.
    error = fmt::format("{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser)),
                        XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1);
  }
  XML_ParserFree(parser);
  if (error) return tl::unexpected(std::move(*error));
  if (builder.document.elements.empty()) return tl::unexpected(std::string("no element"));
  return std::move(builder.document);
}

}  // namespace wrenfold_skin_pack::svg::xml
