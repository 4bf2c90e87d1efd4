// For tests and fuzz seeds: drawings as text.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace wrenfold_skin_pack::testing {

// A drawing of `width` by `height` units holding `body`, with SVG's
// namespace and XLink's declared.
inline std::string drawing(std::string_view body, std::string_view width = "100", std::string_view height = "100") {
  return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"") +
         std::string(width) + "\" height=\"" + std::string(height) + "\">" + std::string(body) + "</svg>";
}

inline std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// An `image` element showing the PNG over x, y, width, height.
inline std::string image(std::string_view png, std::string_view geometry = "width=\"10\" height=\"10\"") {
  return "<image " + std::string(geometry) + " href=\"data:image/png;base64," + base64(png) + "\"/>";
}

}  // namespace wrenfold_skin_pack::testing
