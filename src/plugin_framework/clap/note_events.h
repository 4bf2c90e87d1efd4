// CLAP input events (note events, note expressions and MIDI 1.0 bytes) as
// the framework's note events.
#pragma once

#include <optional>

#include "plugin_framework/core/clap/abi.h"
#include "plugin_framework/core/events.h"
#include "plugin_framework/core/plugin.h"

namespace plugin_framework::clap {

// The note event `event` stands for, with the event's own time as timing;
// nothing for events of other kinds or spaces, for wildcard channels or keys,
// and for kinds beyond what `input` takes.
std::optional<NoteEvent> to_note_event(const EventHeader& event, MidiConfig input);

}  // namespace plugin_framework::clap
