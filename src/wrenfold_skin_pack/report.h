// The findings report of a skin-pack check: every problem met while reading
// and checking a pack, in the order found, each with its severity, a fixed
// code, the pack file it is about (if any) and a message for people.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace wrenfold_skin_pack {

// How much a finding weighs; the order is also the order of printing.
enum class Severity : std::uint8_t {
  Rejected = 0,  // the pack cannot be used
  Review = 1,    // usable, but a person should look before it is sold or listed
  Note = 2,      // information only
};

// "rejected", "review" or "note".
std::string_view word(Severity severity) noexcept;

struct Finding {
  Severity severity = Severity::Note;
  // An area and a problem joined by a dot ("path.depth"); always a static
  // text of the program, never built at run time.
  std::string_view code;
  // The pack path the finding is about; none for the pack as a whole.
  std::optional<std::string> file{};
  std::string message{};

  bool operator==(const Finding&) const = default;
};

class Report {
 public:
  // Appends a finding. `code` must be a static text.
  void add(Severity severity, std::string_view code, std::optional<std::string_view> file, std::string message);
  // `add` with severity Rejected.
  void reject(std::string_view code, std::optional<std::string_view> file, std::string message);

  // Whether any finding has exactly this code.
  bool has(std::string_view code) const noexcept;
  // The first finding of severity Rejected, or null.
  const Finding* rejected() const noexcept;

  const std::vector<Finding>& findings() const noexcept { return findings_; }
  bool empty() const noexcept { return findings_.empty(); }
  std::size_t size() const noexcept { return findings_.size(); }

  bool operator==(const Report&) const = default;

 private:
  std::vector<Finding> findings_;
};

// A finding as one line, without a line feed: "{severity} [{code}] {file}:
// {message}", or "{severity} [{code}] {message}" without a file. Control
// characters of the pack's texts (U+0000 to U+001F, U+007F to U+009F) are
// written as escapes such as \u{1b}, so a finding always stays on one line
// of a log; bytes that are not UTF-8 print as U+FFFD.
std::string to_string(const Finding& finding);
// Every finding on its own line ending in a line feed, Rejected first, then
// Review, then Note, in the order of adding within one severity; an empty
// report prints nothing.
std::string to_string(const Report& report);

}  // namespace wrenfold_skin_pack

template <>
struct fmt::formatter<wrenfold_skin_pack::Finding> : fmt::formatter<std::string_view> {
  auto format(const wrenfold_skin_pack::Finding& finding, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(wrenfold_skin_pack::to_string(finding), ctx);
  }
};

template <>
struct fmt::formatter<wrenfold_skin_pack::Report> : fmt::formatter<std::string_view> {
  auto format(const wrenfold_skin_pack::Report& report, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(wrenfold_skin_pack::to_string(report), ctx);
  }
};
