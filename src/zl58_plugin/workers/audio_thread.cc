/*
 * Turns the counts kept by two groups of real-time threads into text. standing() copies both
 * groups' counts into plain values, and summary() and warning() work from those values alone, so
 * one pair handed to both gives texts that agree. warning() asks summary() first and builds its
 * words only when the answer is ordinary priority.
 */
#include "zl58_plugin/workers/audio_thread.h"

#include <fmt/format.h>

#include <cstdint>

namespace zl58_plugin::workers::audio_thread {

using zl58_rt::Standing;
using zl58_rt::Why;

namespace {

// Initialised at compile time, so constructors of static objects elsewhere can use the groups
// before main without depending on initialisation order.
constinit Groups process_groups;

constexpr std::string_view ASKING = " · asking RTKit for real-time priority";
// warning() recognises its situation by comparing against this text, so it must stay different
// from the other tails.
constexpr std::string_view ORDINARY = " · ordinary priority";
constexpr std::string_view REALTIME_RTKIT = " · real-time (RTKit)";
constexpr std::string_view REALTIME = " · real-time";

constexpr std::string_view HINT = "NOT REAL-TIME: SEE AUDIO & MIDI…";

constexpr std::string_view INSTALL = "INSTALL RTKIT OR JOIN THE REALTIME OR AUDIO GROUP, THEN LOG IN AGAIN";
constexpr std::string_view ADVICE_INSTALL =
    "Install rtkit, or join the realtime or audio group (where it has an rtprio limit); then log in again and "
    "restart Brackmoor.";
constexpr std::string_view ADVICE_JOIN =
    "Join the realtime or audio group (where it has an rtprio limit), then log in again and restart Brackmoor.";

// The words of one reason: the short advice of the line, the reason words of
// the detail, and the advice.
struct Words {
  std::string_view short_advice;
  std::string_view reason;
  std::string_view advice;
};

// Missing or silent RTKit leads to the install advice; where RTKit refused or failed, only joining
// a group is advised.
Words words(Why why) {
  switch (why.code()) {
    case Why::NO_SLOT:
      return {"TOO MANY REAL-TIME THREADS", "too many real-time threads", "The log says more."};
    case Why::NO_BUS:
      return {INSTALL, "no rtprio allowance; no system bus to ask RTKit on", ADVICE_INSTALL};
    case Why::NOT_RUNNING:
      return {INSTALL, "no rtprio allowance; RTKit not running", ADVICE_INSTALL};
    case Why::REFUSED:
      return {"RTKIT REFUSED: JOIN THE REALTIME OR AUDIO GROUP, THEN LOG IN AGAIN",
              "no rtprio allowance; RTKit refused", ADVICE_JOIN};
    case Why::FAILED:
      return {"RTKIT FAILED: JOIN THE REALTIME OR AUDIO GROUP, THEN LOG IN AGAIN",
              "no rtprio allowance; RTKit could not be asked", ADVICE_JOIN};
    // Leaves the switch for the general words below, which also serve a code that has no case
    // here.
    case Why::NOT_ASKED:
      break;
  }
  return {INSTALL, "no rtprio allowance", ADVICE_INSTALL};
}

// Threads of a group that run in real time.
std::uint64_t realtime(const Standing& s) { return std::uint64_t{s.promoted} + s.granted; }

}  // namespace

Groups& process() { return process_groups; }

// The groups are read one after the other, so the pair is not a snapshot of a single instant.
std::pair<Standing, Standing> standing(const Groups& groups) {
  return {groups.audio.standing(), groups.workers.standing()};
}

std::string_view summary(const Standing& audio, const Standing& workers) {
  // Order decides: with the audio thread refused and one worker pending, the answer is still
  // ASKING.
  if (audio.pending > 0 || workers.pending > 0) return ASKING;
  if (audio.refused > 0 || workers.refused > 0) return ORDINARY;
  if (audio.granted > 0 || workers.granted > 0) return REALTIME_RTKIT;
  if (realtime(audio) > 0 || realtime(workers) > 0) return REALTIME;
  return {};
}

std::optional<Warning> warning(const Standing& audio, const Standing& workers) {
  // Past this line nothing is pending and at least one group has a refused thread.
  if (summary(audio, workers) != ORDINARY) return std::nullopt;
  const bool audio_refused = audio.refused > 0;
  const bool workers_refused = workers.refused > 0;
  // With both groups refused, the audio thread's reason wins, and if it has none the workers'
  // reason is still not consulted.
  const Words w = words((audio_refused ? audio.last : workers.last).value_or(Why::NOT_ASKED));

  const std::string_view who = audio_refused && workers_refused ? "AUDIO" : audio_refused ? "AUDIO THREAD"
                                                                                         : "POLY'S THREADS";
  std::string subjects;
  if (audio_refused) subjects = "the audio thread";
  if (workers_refused) {
    if (!subjects.empty()) subjects += " and ";
    // Counts help only when some workers succeeded: 5 promoted and 3 refused give "3 of POLY's 8
    // workers". The sum is made in 64 bits.
    if (realtime(workers) > 0) {
      subjects += fmt::format("{} of POLY's {} workers", workers.refused, realtime(workers) + workers.refused);
    } else {
      subjects += "POLY's workers";
    }
  }
  // The text is never empty here, as one group was refused. "the audio thread" gets its capital,
  // while a leading digit or "POLY's" stays as it is.
  if (subjects[0] >= 'a' && subjects[0] <= 'z') subjects[0] = static_cast<char>(subjects[0] - 'a' + 'A');

  return Warning{
      fmt::format("{} NOT REAL-TIME: MAY DROP OUT · {}", who, w.short_advice),
      fmt::format("{} at ordinary priority ({}).", subjects, w.reason),
      std::string(HINT),
      std::string(w.advice),
  };
}

}  // namespace zl58_plugin::workers::audio_thread
