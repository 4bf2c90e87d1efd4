#include "platform/svg/document.h"

#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::svg {

void Document::Release::operator()(RsvgHandle* h) const { g_object_unref(h); }

Document::Document(RsvgHandle* handle) : handle_(handle) {}

tl::expected<Document, std::string> Document::parse(std::string_view svg, const Options& options) {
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
  Document doc(handle);
  gdouble w = 0, h = 0;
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
  if (!transform.invertible() || !(width_ > 0) || !(height_ > 0)) return true;  // nothing to draw
  cairo_surface_mark_dirty(pixmap.surface());
  cairo_t* cr = cairo_create(pixmap.surface());
  cairo_matrix_t m;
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
  entries_.reserve(capacity_);
}

tl::expected<DocumentCache::Entry*, std::string> DocumentCache::entry(std::string_view svg,
                                                                      const Options& options) {
  ++clock_;
  for (Entry& e : entries_) {
    if (e.text == svg && e.options.fonts == options.fonts && e.options.font_family == options.font_family &&
        e.options.font_size == options.font_size) {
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

tl::expected<const Document*, std::string> DocumentCache::parse(std::string_view svg, const Options& options) {
  auto e = entry(svg, options);
  if (!e) return tl::unexpected(std::move(e.error()));
  return &(*e)->document;
}

tl::expected<raster::Pixmap, std::string> DocumentCache::drawn(std::string_view svg, const Options& options,
                                                               std::uint32_t width, std::uint32_t height) {
  auto e = entry(svg, options);
  if (!e) return tl::unexpected(std::move(e.error()));
  std::optional<raster::Pixmap>& alone = (*e)->alone;
  if (!alone || alone->width() != width || alone->height() != height) {
    auto made = raster::Pixmap::make(width, height);
    if (!made) return tl::unexpected(std::move(made.error()));
    (*e)->document.render(*made, {});
    alone = std::move(*made);
  }
  auto copy = alone->clone();
  if (!copy) return tl::unexpected(std::move(copy.error()));
  return std::move(*copy);
}

}  // namespace platform::svg
