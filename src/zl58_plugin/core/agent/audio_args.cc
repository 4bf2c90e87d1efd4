// The offline tools' argument readers.
#include "zl58_plugin/core/agent/audio.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/io/file.h"
#include "base/unicode.h"
#include "zl58_plugin/core/agent/args.h"

namespace zl58_plugin::agent::audio {
namespace {

using tl::unexpected;

// Whether `text` is an absolute path by this platform's rules: a drive or
// network-share prefix and a root on Windows, a leading slash elsewhere.
bool absolute(std::string_view text) {
#if defined(_WIN32)
  return base::file::path_of(text).is_absolute();
#else
  return text.starts_with('/');
#endif
}

}  // namespace

base::expected<std::filesystem::path, ApiError> path(const nlohmann::ordered_json& arguments, std::string_view key) {
  auto text = text_arg(arguments, key);
  if (!text) return unexpected(std::move(text.error()));
  // The system reads a path only up to a NUL, and a line break or an
  // escape sequence would reach the messages and files that name it.
  if (const auto control = base::unicode::first_control(*text)) {
    return unexpected(ApiError::params(fmt::format(
        "`{}` holds the control character U+{:04X}; a path holds none", key, static_cast<std::uint32_t>(*control))));
  }
  if (!absolute(*text)) return unexpected(ApiError::params(fmt::format("`{}` is an absolute path", key)));
  return base::file::path_of(*text);
}

base::expected<std::optional<std::size_t>, ApiError> either(const nlohmann::ordered_json& arguments,
                                                          std::string_view key,
                                                          std::span<const std::string_view> words) {
  const nlohmann::ordered_json* value = given(arguments, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    std::string word(base::unicode::trim(value->get_ref<const std::string&>()));
    for (char& c : word) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (word == words[i]) return i;
    }
  }
  return unexpected(ApiError::params(fmt::format("`{}` is {}", key, fmt::join(words, " or "))));
}

base::expected<double, ApiError> number(const nlohmann::ordered_json& arguments, std::string_view key,
                                      double fallback) {
  const nlohmann::ordered_json* value = given(arguments, key);
  if (value == nullptr) return fallback;
  if (value->is_number()) {
    const double number = value->get<double>();
    if (std::isfinite(number)) return number;
  }
  return unexpected(ApiError::params(fmt::format("`{}` is a finite number", key)));
}

base::expected<offline::LoadConditions, ApiError> loaded_on(const nlohmann::ordered_json& arguments) {
  const auto calibration = either(arguments, "calibration", CALIBRATION_WORDS);
  if (!calibration) return unexpected(calibration.error());
  const auto law = either(arguments, "vco_frequency_law", LAW_WORDS);
  if (!law) return unexpected(law.error());
  const auto index = [](const std::optional<std::size_t>& word) -> std::optional<std::uint32_t> {
    if (!word) return std::nullopt;
    return static_cast<std::uint32_t>(*word);
  };
  return offline::LoadConditions{.calibration = index(*calibration), .vco_frequency_law = index(*law)};
}

}  // namespace zl58_plugin::agent::audio
