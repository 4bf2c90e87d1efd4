// The runtime's two background listers: audio devices and MIDI ports.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/host.h"
#include "platform/midi/input.h"
#include "wrenfold_standalone/listing/lister.h"
#include "wrenfold_standalone/listing/midi_poller.h"

namespace wrenfold_standalone::listing {

struct Discovery {
  Lister lister;
  MidiPoller midi;

  // The lister over the audio library's `host` (no worker yet) and the MIDI
  // poller over `midi`, whose clients are named `app_id`.
  static std::unique_ptr<Discovery> system(const std::string& app_id, std::shared_ptr<platform::audio::Host> host,
                                           std::shared_ptr<platform::midi::Library> midi);
};

}  // namespace wrenfold_standalone::listing
