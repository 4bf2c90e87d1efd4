// SVG documents drawn by librsvg, from memory only: a document has no base
// file, so it can load nothing outside itself (no pictures, style sheets or
// includes by path or URL; data URLs still work).
//
// Before librsvg sees it, a document is rewritten (`adapt`): every text
// element becomes the glyph outlines of its text, shaped by HarfBuzz with
// the faces of the caller's font database, so that drawing and measuring use
// the same faces and no system font service is asked; every feDropShadow
// becomes the blur, offset, flood, composite and merge it stands for, which
// this librsvg would otherwise drop together with whatever uses it.
#pragma once

#include "base/expected.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/raster/pixmap.h"
#include "platform/svg/fonts.h"

typedef struct _RsvgHandle RsvgHandle;

namespace platform::svg {

struct Options {
  std::shared_ptr<const FontDatabase> fonts;
  // The family of text that names none (or none the database knows).
  std::string font_family = "Nimbus Sans";
  double font_size = 12;
};

// The document rewritten as described above. Text is set as one line from
// its first x and y: size, weight, style and family inherited through the
// tree, letter spacing added after every character (the last one too), the
// anchor applied to that width, and textLength with lengthAdjust "spacing"
// or "spacingAndGlyphs" stretching it. Other attributes of a text element
// (fill, opacity, transform, ...) carry over to its path. Comments,
// processing instructions and the document type declaration are left out.
// An error for text that is not well-formed XML.
base::expected<std::string, std::string> adapt(std::string_view svg, const Options& options);

class Document {
 public:
  // Adapts and parses a document; an error text when either fails.
  static base::expected<Document, std::string> parse(std::string_view svg, const Options& options);

  // The document's size in pixels: its width and height, else its view box's.
  double width() const { return width_; }
  double height() const { return height_; }

  // Draws the document over the pixmap (source-over) through the transform;
  // false when librsvg reports a failure.
  bool render(raster::Pixmap& pixmap, const raster::Transform& transform) const;

 private:
  struct Release {
    void operator()(RsvgHandle* h) const;
  };
  explicit Document(RsvgHandle* handle);
  std::unique_ptr<RsvgHandle, Release> handle_;
  double width_ = 0, height_ = 0;
};

// The documents of the texts parsed most recently, at most `capacity` (at
// least one) of them, the least recently asked for going first. Parsing
// costs many times what drawing a parsed document does, and drawing it again
// gives the same pixels, so a text that comes back (a switch's shadow at one
// of its few places) is drawn from the document it already has. The same
// text under other options (fonts, family or size) is another document.
class DocumentCache {
 public:
  explicit DocumentCache(std::size_t capacity);

  // The text's document, parsed when it is not kept; the error of
  // `Document::parse` (nothing kept) otherwise. A document stays at its
  // address while it is kept.
  base::expected<const Document*, std::string> parse(std::string_view svg, const Options& options);

  // The text's document drawn on a clear pixmap of that size, which is kept
  // with the document, so that a text drawn alone again is only copied; the
  // error of `parse`, or of a pixmap that cannot be made.
  base::expected<raster::Pixmap, std::string> drawn(std::string_view svg, const Options& options,
                                                  std::uint32_t width, std::uint32_t height);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string text;
    Options options;
    Document document;
    std::uint64_t stamp = 0;
    std::optional<raster::Pixmap> alone;  // the document drawn on a clear pixmap
  };
  base::expected<Entry*, std::string> entry(std::string_view svg, const Options& options);

  std::vector<Entry> entries_;
  std::size_t capacity_;
  std::uint64_t clock_ = 0;
};

// A picture made of documents rendered one over another onto a frame, whose
// layers change a few at a time (a dialog whose status line changes at every
// poll while the rest stays). Parsed layers are kept in a DocumentCache, and
// so is the frame as it stood after the layers before the first one that
// changed at the last draw, with a copy of the frame that draw started from.
// When the next frame to draw on holds the same pixels and those layers, the
// same transform and options are asked for again, drawing starts from that
// picture. Either way the pixels are those of rendering each layer's document
// in turn over the frame.
class Layers {
 public:
  // `capacity`: the parsed documents kept, at least the layers of one draw.
  explicit Layers(std::size_t capacity) : documents_(capacity), capacity_(std::max<std::size_t>(capacity, 1)) {}

  // Renders the layers' documents in order over `frame` through `transform`.
  // When one fails to parse, or there are more than the capacity, the frame
  // is left as it was and the error returned.
  base::expected<void, std::string> draw(raster::Pixmap& frame, std::span<const std::string> layers,
                                       const Options& options, const raster::Transform& transform);

 private:
  DocumentCache documents_;
  std::size_t capacity_;
  std::vector<std::string> drawn_;          // the layers of the last draw
  std::optional<raster::Pixmap> base_;      // the frame a kept picture started from
  std::optional<raster::Pixmap> picture_;   // base_ with the first `kept_` layers of drawn_ rendered
  std::size_t kept_ = 0;                    // 0: no picture kept
  raster::Transform transform_;
  Options options_;
};

}  // namespace platform::svg
