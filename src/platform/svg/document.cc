/*
 * Turns SVG text into drawings through librsvg and avoids repeating work at three levels.
 * Document::parse adapts the text, loads it and settles its size; render then draws it through
 * cairo into a caller's pixmap. DocumentCache keeps parsed documents by text and options,
 * replacing the least recently used one, and can hold one finished pixmap with each. Layers draws
 * a stack of documents over a frame and remembers the picture after the leading layers that did
 * not change, so that a later call can start from there.
 */
#include "platform/svg/document.h"

#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace platform::svg {
namespace {

bool same_options(const Options& a, const Options& b) {
  return a.fonts == b.fonts && a.font_family == b.font_family && a.font_size == b.font_size;
}

bool same_pixels(const raster::Pixmap& a, const raster::Pixmap& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (std::uint32_t y = 0; y < a.height(); ++y) {
    // Compares the visible pixels row by row, so bytes that may lie between rows do not count.
    if (std::memcmp(a.row(y), b.row(y), a.width() * sizeof(std::uint32_t)) != 0) return false;
  }
  return true;
}

// Copies the pixels of `from` over `to` of the same size.
void copy_pixels(const raster::Pixmap& from, raster::Pixmap& to) {
  for (std::uint32_t y = 0; y < from.height(); ++y) {
    std::memcpy(to.row(y), from.row(y), from.width() * sizeof(std::uint32_t));
  }
}

// `to` made a copy of `from`, reusing its pixels when it has the same size;
// false (and `to` empty) when no pixmap can be made.
bool keep_copy(const raster::Pixmap& from, std::optional<raster::Pixmap>& to) {
  // Reusing the buffer spares an allocation when frames of one size follow each other.
  if (to && to->width() == from.width() && to->height() == from.height()) {
    copy_pixels(from, *to);
    return true;
  }
  to.reset();
  auto made = from.clone();
  if (made) to = std::move(*made);
  return to.has_value();
}

}  // namespace

void Document::Release::operator()(RsvgHandle* h) const { g_object_unref(h); }

Document::Document(RsvgHandle* handle) : handle_(handle) {}

base::expected<Document, std::string> Document::parse(std::string_view svg, const Options& options) {
  auto adapted = adapt(svg, options);
  if (!adapted) return tl::unexpected(std::move(adapted.error()));
  GError* error = nullptr;
  // No base file: references to anything outside the text resolve to nothing.
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(adapted->data()), adapted->size(), &error);
  if (handle == nullptr) {
    std::string message = fmt::format("The drawing cannot be read: {}.", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return tl::unexpected(std::move(message));
  }
  // From here `doc` owns the handle, and the raw pointer is just borrowed for the size queries.
  Document doc(handle);
  gdouble w = 0, h = 0;
  // Fails when the size cannot be expressed in pixels, as with percentages; the view box then
  // supplies it. With neither, the size keeps its initial value.
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    doc.width_ = w, doc.height_ = h;
  } else {
    gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
    RsvgLength width, height;
    RsvgRectangle view_box;
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_view_box, &view_box);
    if (has_view_box) doc.width_ = view_box.width, doc.height_ = view_box.height;
  }
  return doc;
}

bool Document::render(raster::Pixmap& pixmap, const raster::Transform& transform) const {
  // The comparisons are written so that a NaN size also ends here; having nothing to draw counts
  // as success.
  if (!transform.invertible() || !(width_ > 0) || !(height_ > 0)) return true;  // nothing to draw
  // Cairo must be told that the pixels may have been changed directly, and the flush at the end
  // makes its drawing visible to code that reads them directly.
  cairo_surface_mark_dirty(pixmap.surface());
  cairo_t* cr = cairo_create(pixmap.surface());
  cairo_matrix_t m;
  // Cairo takes the matrix by columns, hence ky before kx: x' = sx * x + kx * y + tx and y' = ky *
  // x + sy * y + ty.
  cairo_matrix_init(&m, transform.sx, transform.ky, transform.kx, transform.sy, transform.tx, transform.ty);
  cairo_set_matrix(cr, &m);
  const RsvgRectangle viewport{0, 0, width_, height_};
  GError* error = nullptr;
  const bool ok = rsvg_handle_render_document(handle_.get(), cr, &viewport, &error);
  if (error) g_error_free(error);
  cairo_destroy(cr);
  cairo_surface_flush(pixmap.surface());
  return ok;
}

DocumentCache::DocumentCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
  // Callers hold pointers into entries_; reserving the full capacity, at least 1, means push_back
  // never moves the entries.
  entries_.reserve(capacity_);
}

// The returned pointer stays usable until its entry is overwritten by a later miss. Text that
// fails to parse is not stored and evicts nothing.
base::expected<DocumentCache::Entry*, std::string> DocumentCache::entry(std::string_view svg,
                                                                      const Options& options) {
  ++clock_;
  for (Entry& e : entries_) {
    if (e.text == svg && same_options(e.options, options)) {
      // A hit renews the stamp, which makes eviction go by last use and not by age.
      e.stamp = clock_;
      return &e;
    }
  }
  auto parsed = Document::parse(svg, options);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  Entry made{std::string(svg), options, std::move(*parsed), clock_, std::nullopt};
  if (entries_.size() < capacity_) {
    entries_.push_back(std::move(made));
    return &entries_.back();
  }
  auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                 [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
  *oldest = std::move(made);
  return &*oldest;
}

base::expected<const Document*, std::string> DocumentCache::parse(std::string_view svg, const Options& options) {
  auto e = entry(svg, options);
  if (!e) return tl::unexpected(std::move(e.error()));
  return &(*e)->document;
}

base::expected<raster::Pixmap, std::string> DocumentCache::drawn(std::string_view svg, const Options& options,
                                                               std::uint32_t width, std::uint32_t height) {
  auto e = entry(svg, options);
  if (!e) return tl::unexpected(std::move(e.error()));
  // One pixmap per entry: asking for another size replaces it, so alternating between two sizes
  // renders each time.
  std::optional<raster::Pixmap>& alone = (*e)->alone;
  if (!alone || alone->width() != width || alone->height() != height) {
    auto made = raster::Pixmap::make(width, height);
    if (!made) return tl::unexpected(std::move(made.error()));
    (*e)->document.render(*made, {});
    alone = std::move(*made);
  }
  // The caller gets a copy and can draw on it without changing the cached one.
  auto copy = alone->clone();
  if (!copy) return tl::unexpected(std::move(copy.error()));
  return std::move(*copy);
}

base::expected<void, std::string> Layers::draw(raster::Pixmap& frame, std::span<const std::string> layers,
                                             const Options& options, const raster::Transform& transform) {
  const std::size_t count = layers.size();
  // Checked first because the document pointers gathered below must all stay valid together.
  if (count > capacity_) {
    return tl::unexpected(fmt::format("The picture has {} layers, more than the {} kept.", count, capacity_));
  }
  // Every layer parsed before anything is drawn. The documents parsed here
  // are the most recently asked for, so none of them makes room for another.
  std::vector<const Document*> documents;
  documents.reserve(count);
  for (const std::string& layer : layers) {
    auto parsed = documents_.parse(layer, options);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    documents.push_back(*parsed);
  }

  std::size_t same = 0;  // leading layers as drawn last time
  while (same < count && same < drawn_.size() && layers[same] == drawn_[same]) ++same;
  std::size_t from = 0;
  // A kept_ above zero means that base_ holds the frame before the layers and picture_ the frame
  // after the first kept_ of them. It is tested first, so neither is read while empty. The frame
  // must match base_ because the layers are drawn over its content.
  if (kept_ > 0 && kept_ <= same && transform == transform_ && same_options(options, options_) &&
      same_pixels(frame, *base_)) {
    copy_pixels(*picture_, frame);
    from = kept_;
  } else {
    kept_ = 0;
    // Taken before any layer is drawn, as the next call compares its untouched frame with this. If
    // the copy fails, `same` becomes 0 and nothing is kept.
    if (same > 0 && !keep_copy(frame, base_)) same = 0;
  }
  // The layers before the first one that changed are the likeliest to stay:
  // the picture is kept at that point.
  for (std::size_t i = from; i <= count; ++i) {
    // For layers A, B, C and then A, B, D, `same` is 2 and the picture is stored after B. A
    // following A, B, E restores it and draws E alone. The loop runs to i == count so that an
    // unchanged stack is stored whole.
    if (i == same && same > kept_) kept_ = keep_copy(frame, picture_) ? same : 0;
    if (i < count) (void)documents[i]->render(frame, transform);
  }
  drawn_.assign(layers.begin(), layers.end());
  transform_ = transform;
  options_ = options;
  return {};
}

}  // namespace platform::svg
