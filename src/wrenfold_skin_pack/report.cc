/*
 * Collects findings in the order they are added and prints them so that each keeps to one line.
 * reject goes through add, and has and rejected search the list. Printing a report sorts pointers
 * by severity and prints the findings one by one, passing their texts through append_printable;
 * the stored findings are left as they are.
 */
#include "wrenfold_skin_pack/report.h"

#include <algorithm>

#include "base/unicode.h"

namespace wrenfold_skin_pack {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// `text` with its control characters escaped and ill-formed bytes replaced.
void append_printable(std::string& out, std::string_view text) {
  // The loop has no step of its own: next moves `at` on, and has to do so for ill-formed bytes
  // too, or the loop would not end.
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = base::unicode::next(text, at);
    if (is_control(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      base::unicode::append(out, c);
    }
  }
}

}  // namespace

std::string_view word(Severity severity) noexcept {
  switch (severity) {
    case Severity::Rejected:
      return "rejected";
    case Severity::Review:
      return "review";
    case Severity::Note:
      return "note";
  }
  // Reached only by a value that is none of the enumerators.
  return "note";
}

void Report::add(Severity severity, std::string_view code, std::optional<std::string_view> file,
                 std::string message) {
  Finding finding{.severity = severity, .code = code, .file = std::nullopt, .message = std::move(message)};
  if (file) finding.file = std::string(*file);
  findings_.push_back(std::move(finding));
}

void Report::reject(std::string_view code, std::optional<std::string_view> file, std::string message) {
  add(Severity::Rejected, code, file, std::move(message));
}

bool Report::has(std::string_view code) const noexcept {
  return std::any_of(findings_.begin(), findings_.end(), [&](const Finding& f) { return f.code == code; });
}

// The pointer leads into findings_, so a later add may leave it dangling.
const Finding* Report::rejected() const noexcept {
  const auto it = std::find_if(findings_.begin(), findings_.end(),
                               [](const Finding& f) { return f.severity == Severity::Rejected; });
  return it == findings_.end() ? nullptr : &*it;
}

std::string to_string(const Finding& finding) {
  std::string out(word(finding.severity));
  out += " [";
  append_printable(out, finding.code);
  out += "] ";
  if (finding.file) {
    append_printable(out, *finding.file);
    out += ": ";
  }
  append_printable(out, finding.message);
  return out;
}

std::string to_string(const Report& report) {
  std::vector<const Finding*> order;
  order.reserve(report.size());
  for (const Finding& f : report.findings()) order.push_back(&f);
  // A stable sort keeps the order of adding within one severity, which std::sort does not promise.
  std::stable_sort(order.begin(), order.end(),
                   [](const Finding* a, const Finding* b) { return a->severity < b->severity; });
  std::string out;
  for (const Finding* f : order) {
    out += to_string(*f);
    out += '\n';
  }
  return out;
}

}  // namespace wrenfold_skin_pack
