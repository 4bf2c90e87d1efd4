#include "programs/instrument.h"

#include "zl58_plugin/editor/editor.h"
#include "zl58_plugin/instrument.h"

namespace zl58_plugin::bin {

std::unique_ptr<plugin_framework::Plugin> make_instrument() {
  // The plug-in library shows the editor: its maker before the instance.
  use_editor(&editor::make);
  return std::make_unique<zl58_plugin::Zl58>();
}

}  // namespace zl58_plugin::bin
