// The instrument's two groups of real-time threads, and the words the editor
// shows when a thread of them could not be made real time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zl58_rt/group.h"

namespace zl58_plugin::workers::audio_thread {

// The instrument's two groups.
struct Groups {
  // The host's audio thread, promoted by the instrument's per-block process.
  zl58_rt::Group audio{"the audio thread"};
  // The voice workers of the POLY pools; a pool clears it before it starts
  // its workers.
  zl58_rt::Group workers{"POLY's workers"};
};

// The process's groups, shared by every instance of the instrument in it.
Groups& process();

// The words for one situation.
struct Warning {
  std::string line;    // one-line warning, "... NOT REAL-TIME: MAY DROP OUT · ..."
  std::string detail;  // a sentence for the audio settings
  std::string hint;    // short notice pointing to the audio settings
  std::string advice;  // what the user can do

  bool operator==(const Warning&) const = default;
};

// The standings of the audio thread's and the workers' group, read without
// locks from any thread.
std::pair<zl58_rt::Standing, zl58_rt::Standing> standing(const Groups& groups = process());

// The tail of the audio settings' status line: whether threads wait for
// RTKit, were left at ordinary priority, or run in real time (through RTKit
// or not); empty when no thread has asked.
std::string_view summary(const zl58_rt::Standing& audio, const zl58_rt::Standing& workers);

// The words to show when a thread of either group was left at ordinary
// priority and no request still waits for RTKit; none otherwise.
std::optional<Warning> warning(const zl58_rt::Standing& audio, const zl58_rt::Standing& workers);

}  // namespace zl58_plugin::workers::audio_thread
