// The experiment's report page: one self-contained HTML page to listen to
// the batch at its common level and read each candidate's region
// differences. It ranks nothing.
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zl58_plugin/core/agent/audio/experiment.h"

namespace zl58_plugin::agent::audio::experiment {
namespace {

using nlohmann::ordered_json;

// Appended to the page with += and not passed through fmt::format, so the braces of the style
// rules stand as they are; inside a format string each would have to be doubled. The html element
// stays open until FOOT closes it, and src=reference.wav is relative, so the page plays only from
// the folder that holds that file.
constexpr std::string_view HEAD =
    "<!doctype html><html lang=en><meta charset=utf-8><meta name=viewport "
    "content='width=device-width,initial-scale=1'><title>Brackmoor experiment</title>"
    "<style>body{font:16px/1.6 system-ui;background:#10171e;color:#edf3f6;max-width:1000px;margin:40px "
    "auto;padding:20px}article{background:#1a252e;padding:20px;margin:15px "
    "0;border-radius:12px}audio{width:100%}a{color:#a8e1db}table{width:100%;border-collapse:collapse}td,th{text-"
    "align:left;padding:8px;border-bottom:1px solid #354650}.scroll{overflow:auto}</style>"
    "<h1>Brackmoor experiment</h1>"
    "<p>The synthesizer alone compared with the recording. One common listening gain after level matching; "
    "measurements are diagnostics, not perceptual scores. Choose a candidate by listening and inspecting its "
    "tradeoffs, then export and replay its snapshot.</p>"
    "<article><h2>Original reference</h2><audio controls preload=metadata src=reference.wav></audio></article>";
constexpr std::string_view APPROVED =
    "<article><h2>Approved baseline</h2><audio controls preload=metadata src=approved.wav></audio></article>";
// The delta goes into the page as two UTF-8 bytes, which is the charset HEAD declares. The six
// headings follow the order of the cells in row, so a column is added or moved in both places.
constexpr std::string_view HEADER_ROW =
    "<tr><th>Region</th><th>Harmonic RMS dB</th><th>Spectrum RMS dB</th><th>Upper band \u0394 dB</th><th>Peak "
    "flags</th><th>Strongest flag Hz</th></tr>";
// The script pauses the other players when one starts, so two clips are not heard together. It
// stands after the articles because it looks up the audio elements as soon as it runs.
constexpr std::string_view FOOT =
    "<p><a href=experiment.json>Complete experiment and source provenance</a></p><script>document.querySelectorAll('"
    "audio').forEach(a=>a.addEventListener('play',()=>document.querySelectorAll('audio').forEach(b=>{if(a!==b)b."
    "pause()})))</script></html>";

// A static null, so the references handed out by member and row stay valid after the call; a local
// or temporary value would leave them dangling.
const ordered_json& none() {
  static const ordered_json NONE = nullptr;
  return NONE;
}

// The member `key` of `object`, or null when it or the object is missing.
const ordered_json& member(const ordered_json& object, const char* key) {
  // Accepting a non-object lets lookups be chained: a null returned by one call can go into the
  // next and gives null again.
  if (!object.is_object()) return none();
  const auto found = object.find(key);
  return found != object.end() ? *found : none();
}

// A JSON number as a finite double (integers widened first), else none.
std::optional<double> number_in(const ordered_json& value) {
  // Strings, booleans and null count as no number, so "x" ends up as the fallback text of its
  // column.
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // Infinity and NaN would otherwise be printed as words in the cell.
  if (!std::isfinite(number)) return std::nullopt;
  // -0.0 is zero: neither a minus sign nor below zero.
  return number == 0.0 ? 0.0 : number;
}

// Plain decimal with `decimals` places; fmt's fixed form never uses an
// exponent. `sign` writes a plus sign for zero and above.
std::string fixed(const ordered_json& value, int decimals, bool sign, std::string_view otherwise) {
  // The precision comes from `decimals` through the nested braces: 1.23456 with 3 gives 1.235, and
  // the integer 2 gives 2.000. `otherwise` is written unescaped, so it has to be valid HTML text.
  const std::optional<double> number = number_in(value);
  if (!number) return std::string(otherwise);
  return sign ? fmt::format("{:+.{}f}", *number, decimals) : fmt::format("{:.{}f}", *number, decimals);
}

std::string row(const ordered_json& region) {
  const ordered_json& id = member(region, "id");
  const ordered_json& peaks = member(region, "strongest_unexplained_peaks");
  // The emptiness test must come before peaks[0], since indexing past the end of a const array is
  // undefined. Both arms are references to existing values, so nothing is copied.
  const ordered_json& strongest = peaks.is_array() && !peaks.empty() ? member(peaks[0], "hz") : none();
  // An id that is not text leaves its cell blank. The fallbacks differ by column: a missing
  // spectrum value reads 0.000, the harmonic and upper band ones read unresolved. The count is
  // written as its JSON text, so a missing one reads null.
  return fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>",
                     id.is_string() ? html(id.get_ref<const std::string&>()) : std::string(),
                     fixed(member(region, "harmonic_rmse_db"), 3, false, "unresolved"),
                     fixed(member(region, "spectrum_rmse_db"), 3, false, "0.000"),
                     fixed(member(region, "upper_band_difference_db"), 3, true, "unresolved"),
                     member(region, "unexplained_peak_count").dump(), fixed(strongest, 1, false, "\u2014"));
}

}  // namespace

std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass: each character is replaced once, so no entity is escaped again.
  for (const char c : text) {
    // The five cases are ASCII, and the bytes of a multi-byte UTF-8 character are all above that
    // range, so such characters pass through unchanged.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// `ids` drives the loop and `summaries` is matched to it by index. An id without a summary still
// gets its player, links and a table with only the heading row; surplus summaries are ignored.
std::string report(std::span<const std::string> ids, std::span<const ordered_json> summaries, bool approved) {
  std::string page(HEAD);
  if (approved) page += APPROVED;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    const ordered_json& summary = i < summaries.size() ? summaries[i] : none();
    // The heading escapes the id, but the three paths take it as it stands, so callers must pass
    // ids that keep valid_id's rule: a quote would end the attribute early.
    page += fmt::format(
        "<article><h2>{}</h2><audio controls preload=metadata src='{}/audition.wav'></audio><p><a "
        "href='{}/metrics.json'>Measurements</a> \u00b7 <a href='{}/manifest.json'>Snapshot and render "
        "conditions</a></p><div class=scroll><table>",
        html(id), id, id, id);
    // A missing key and an explicit null look the same here, and both leave the caption out.
    const ordered_json& preservation = member(summary, "preservation");
    if (!preservation.is_null()) {
      const ordered_json& within = member(preservation, "within_limits");
      // These compare JSON values, not truthiness: null, a number or a string equals neither true
      // nor false and falls to the third text.
      const char* verdict = within == true    ? "Within specified engineering limits"
                            : within == false ? "Outside specified engineering limits"
                                              : "Unresolved or no limits supplied";
      // HTML wants a caption as the first child of its table, so it is written before the heading
      // row.
      page += fmt::format("<caption>{}</caption>", verdict);
    }
    page += HEADER_ROW;
    const ordered_json& regions = member(summary, "regions");
    if (regions.is_array()) {
      for (const ordered_json& region : regions) page += row(region);
    }
    page += "</table></div></article>";
  }
  page += FOOT;
  return page;
}

}  // namespace zl58_plugin::agent::audio::experiment
