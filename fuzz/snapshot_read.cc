// The snapshot reader over any bytes, as a snapshot file or an instance's
// answer may hold them: a snapshot read with finite values writes a form
// that reads back as the same snapshot, and validating it or laying it
// onto a fresh parameter set never fails other than with an agent error.
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <string_view>

#include "fuzz/fuzz.h"
#include "zl58_plugin/core/offline/offline.h"
#include "zl58_plugin/core/params/params.h"

using zl58_plugin::offline::Snapshot;

void zl58_fuzz_seeds(fuzz::Seeds& seeds) {
  zl58_plugin::params::Zl58Params params;
  params.seed->store(74);
  const Snapshot snapshot = Snapshot::capture(params);
  const nlohmann::ordered_json form = snapshot.serialize();
  seeds.add("default", form.dump(2));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& [key, value] : form.items()) list.push_back(value);
  seeds.add("list", list.dump());
  Snapshot clamped = snapshot;
  clamped.fields["drive_curve"] = R"({"sound":0,"db":[-100,-120,60,0]})";
  clamped.fields["calibration"] = "MEASURED";
  seeds.add("fields", clamped.serialize().dump());
  seeds.add("repeated", R"({"format": 1, "format": 1, "build": "0.1.2 "})");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto snapshot = Snapshot::deserialize_text(bytes);
  if (!snapshot) return 0;
  bool finite = true;
  for (const auto& [id, value] : snapshot->parameters) finite = finite && std::isfinite(value);
  if (finite) {
    const auto again = Snapshot::deserialize_text(snapshot->serialize().dump());
    if (!again || !(*again == *snapshot)) fuzz::broken("a snapshot's written form does not read back as itself");
  }
  if (snapshot->validate()) {
    const auto restored = snapshot->restore_params();
    if (restored && !*restored) fuzz::broken("a restore gave no parameter set");
  }
  return 0;
}
