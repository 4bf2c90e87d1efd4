#include "zl58_panel/materials.h"

#include "zl58_panel/art/document.h"

namespace zl58_panel::materials {

void svg_over(const platform::svg::Options& options, platform::raster::Pixmap& pixmap, std::string_view body,
              double scale) {
  const double w = pixmap.width(), h = pixmap.height();
  const std::string text = art::document({0, 0, w / scale, h / scale}, pixmap.width(), pixmap.height(), body);
  const auto document = platform::svg::Document::parse(text, options);
  if (!document) return;
  document->render(pixmap, {});
}

}  // namespace zl58_panel::materials
