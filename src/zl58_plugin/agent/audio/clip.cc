/*
 * Turns an excerpt's origin into a JSON object; the ordered type keeps the keys in the order they
 * are assigned here.
 */
#include "zl58_plugin/agent/audio/clip.h"

#include <nlohmann/json.hpp>

namespace zl58_plugin::agent::audio {

nlohmann::ordered_json ClipSource::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = path;
  out["sha256"] = sha256;
  out["start_frame"] = start_frame;
  out["frames"] = frames;
  out["sample_rate"] = sample_rate;
  return out;
}

}  // namespace zl58_plugin::agent::audio
