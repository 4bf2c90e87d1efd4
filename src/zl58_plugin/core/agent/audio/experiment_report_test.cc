/*
 * Compares whole pages from report, byte for byte, with text assembled from this file's own copies
 * of the fixed parts, so a change to the page's wording, markup or order fails here until the copy
 * is changed too. One shared set of region records and its expected rows covers the number formats
 * and the fallbacks for missing or odd values. The remaining cases cover the optional baseline
 * player, the verdict captions and the escaping.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zl58_plugin/core/agent/audio/experiment.h"

namespace zl58_plugin::agent::audio::experiment {
namespace {

using nlohmann::ordered_json;

// A separate copy, not the constant report uses: both are in unnamed namespaces, so the equal
// names do not clash. It is a std::string so that the expected pages can be joined with +.
const std::string HEAD =
    "<!doctype html><html lang=en><meta charset=utf-8><meta name=viewport "
    "content='width=device-width,initial-scale=1'><title>Brackmoor experiment</title><style>body{font:16px/1.6 "
    "system-ui;background:#10171e;color:#edf3f6;max-width:1000px;margin:40px auto;padding:20px}article{background:#"
    "1a252e;padding:20px;margin:15px 0;border-radius:12px}audio{width:100%}a{color:#a8e1db}table{width:100%;border-"
    "collapse:collapse}td,th{text-align:left;padding:8px;border-bottom:1px solid #354650}.scroll{overflow:auto}</"
    "style><h1>Brackmoor experiment</h1><p>The synthesizer alone compared with the recording. One common listening "
    "gain after level matching; measurements are diagnostics, not perceptual scores. Choose a candidate by "
    "listening and inspecting its tradeoffs, then export and replay its snapshot.</p><article><h2>Original "
    "reference</h2><audio controls preload=metadata src=reference.wav></audio></article>";
const std::string FOOT =
    "<p><a href=experiment.json>Complete experiment and source provenance</a></p><script>document.querySelectorAll('"
    "audio').forEach(a=>a.addEventListener('play',()=>document.querySelectorAll('audio').forEach(b=>{if(a!==b)b."
    "pause()})))</script></html>";
// The delta is spelled as its UTF-8 bytes to pin the encoding of the page. A hex escape takes in
// every hex digit that follows, so the space after \x94 is what ends it before the d of dB.
const std::string HEADER_ROW =
    "<tr><th>Region</th><th>Harmonic RMS dB</th><th>Spectrum RMS dB</th><th>Upper band \xce\x94 dB</th><th>Peak "
    "flags</th><th>Strongest flag Hz</th></tr>";

// `heading` is the id as escaped text and `id` the raw form used in the paths; they are equal for
// the ids used here, which hold nothing to escape. The result ends inside the open table, so a
// caption or HEADER_ROW has to follow.
std::string opening(const std::string& heading, const std::string& id) {
  return "<article><h2>" + heading + "</h2><audio controls preload=metadata src='" + id +
         "/audition.wav'></audio><p><a href='" + id + "/metrics.json'>Measurements</a> \xc2\xb7 <a href='" + id +
         "/manifest.json'>Snapshot and render conditions</a></p><div class=scroll><table>";
}

// Two regions: every cell filled, then every cell missing or odd.
const ordered_json REGIONS = ordered_json::parse(R"([
  {"id": "<b>", "harmonic_rmse_db": null, "spectrum_rmse_db": 1.23456, "upper_band_difference_db": -0.0,
   "unexplained_peak_count": 0, "strongest_unexplained_peaks": []},
  {"id": "&lt;", "harmonic_rmse_db": 2, "spectrum_rmse_db": -0.5, "upper_band_difference_db": -0.5,
   "unexplained_peak_count": 3, "strongest_unexplained_peaks": [{"hz": 440, "relative_db": -20.0}]},
  {"id": 5, "harmonic_rmse_db": "x", "upper_band_difference_db": 12345678.9}
])");
// Row one: -0.0 loses its sign and reads +0.000, and an empty peak list gives the dash. Row two:
// an id that already looks like an entity is escaped again, and the integer 440 gets one decimal.
// Row three: the id 5 leaves a blank cell, the text "x" reads unresolved, the absent spectrum
// value 0.000, the absent count null, and 12345678.9 is written without an exponent.
const std::string ROWS =
    "<tr><td>&lt;b&gt;</td><td>unresolved</td><td>1.235</td><td>+0.000</td><td>0</td><td>\xe2\x80\x94</td></tr>"
    "<tr><td>&amp;lt;</td><td>2.000</td><td>-0.500</td><td>-0.500</td><td>3</td><td>440.0</td></tr>"
    "<tr><td></td><td>unresolved</td><td>0.000</td><td>+12345678.900</td><td>null</td><td>\xe2\x80\x94</td></tr>";

// The size guards the expected copy itself against a slip in editing. With no candidates the page
// is the head followed directly by the foot.
TEST(ExperimentReport, TheHeadIsFixed) {
  EXPECT_EQ(HEAD.size(), 900u);
  EXPECT_EQ(report({}, {}, false), HEAD + FOOT);
}

// The first summary has a null preservation and the second lacks the key; neither gets a caption.
// The second also shows that an empty region list still leaves the heading row.
TEST(ExperimentReport, WithoutABaselineThereAreNoCaptions) {
  const std::vector<std::string> ids{"A-1", "empty"};
  const std::vector<ordered_json> summaries{{{"id", "A-1"}, {"regions", REGIONS}, {"preservation", nullptr}},
                                            {{"id", "empty"}, {"regions", ordered_json::array()}}};
  EXPECT_EQ(report(ids, summaries, false),
            HEAD + opening("A-1", "A-1") + HEADER_ROW + ROWS + "</table></div></article>" + opening("empty", "empty") +
                HEADER_ROW + "</table></div></article>" + FOOT);
}

// One candidate for each outcome of within_limits: true, false and null. Captions depend on each
// summary's preservation, while `approved` only adds the baseline player between the head and the
// first candidate.
TEST(ExperimentReport, WithABaselineEveryCandidateHasItsVerdict) {
  const std::vector<std::string> ids{"in", "out", "open"};
  // The region lists are built with ordered_json::array because bare braces leave it to the
  // library to choose between array and object.
  const std::vector<ordered_json> summaries{
      {{"regions", ordered_json::array({REGIONS[1]})}, {"preservation", {{"within_limits", true}}}},
      {{"regions", ordered_json::array()}, {"preservation", {{"within_limits", false}}}},
      {{"regions", ordered_json::array()}, {"preservation", {{"within_limits", nullptr}}}}};
  const std::string approved =
      "<article><h2>Approved baseline</h2><audio controls preload=metadata src=approved.wav></audio></article>";
  EXPECT_EQ(report(ids, summaries, true),
            HEAD + approved + opening("in", "in") + "<caption>Within specified engineering limits</caption>" +
                HEADER_ROW +
                "<tr><td>&amp;lt;</td><td>2.000</td><td>-0.500</td><td>-0.500</td><td>3</td><td>440.0</td></tr>" +
                "</table></div></article>" + opening("out", "out") +
                "<caption>Outside specified engineering limits</caption>" + HEADER_ROW + "</table></div></article>" +
                opening("open", "open") + "<caption>Unresolved or no limits supplied</caption>" + HEADER_ROW +
                "</table></div></article>" + FOOT);
}

TEST(ExperimentReport, HtmlEscapesEachCharacterOnce) {
  // The input ends in a ready-made entity: only its ampersand is replaced, giving &amp;amp;, which
  // a browser shows as the original text.
  EXPECT_EQ(html(R"(a&b<c>"d'&amp;)"), "a&amp;b&lt;c&gt;&quot;d&#39;&amp;amp;");
  EXPECT_EQ(html("plain \xce\x94"), "plain \xce\x94");
}

}  // namespace
}  // namespace zl58_plugin::agent::audio::experiment
