// The parameter set a plug-in hands to the framework: its parameters in host
// order, and the persistent fields that travel with the host's saved state
// beside the parameter values.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

#include "plugin_framework/core/param.h"

namespace plugin_framework {

// One parameter as listed to the host. The id is the parameter's stable name
// in saved states; the pointer stays valid as long as the parameter set.
struct ParamEntry {
  std::string_view id;
  Param* param = nullptr;
  std::string_view group;  // empty: the top level
};

// Persistent fields by name (kept in byte order of the name), each a JSON
// text.
using Fields = std::map<std::string, std::string>;

// Implemented by the plug-in's parameter set, which the plug-in, the
// framework and the editor share (std::shared_ptr).
class Params {
 public:
  virtual ~Params() = default;

  // Every parameter, in the order hosts list them. Called on the host's main
  // thread; the framework derives host ids, automation and display from it.
  virtual std::vector<ParamEntry> param_map() = 0;

  // The persistent fields' texts for a saved state.
  virtual Fields serialize_fields() const { return {}; }
  // Reads every field text that is present without applying any; the error
  // is a message naming the first one that cannot be read.
  virtual base::expected<void, std::string> validate_fields(const Fields& /*fields*/) const { return {}; }
  // Applies every readable field that is present; never reports.
  virtual void deserialize_fields(const Fields& /*fields*/) {}
};

}  // namespace plugin_framework
