/*
 * Wires the audio host into a device source for the lister and the MIDI library into the poller,
 * returning both as one heap object.
 */
#include "wrenfold_standalone/listing/discovery.h"

namespace wrenfold_standalone::listing {

std::unique_ptr<Discovery> Discovery::system(const std::string& app_id, std::shared_ptr<platform::audio::Host> host,
                                             std::shared_ptr<platform::midi::Library> midi) {
  return std::unique_ptr<Discovery>(
      new Discovery{Lister(std::make_shared<DeviceSource>(std::move(host))), MidiPoller(std::move(midi), app_id)});
}

}  // namespace wrenfold_standalone::listing
