// The two lettering factors of the face (zl58_panel::art), apart from the
// face's records so that the preset drawer's plain records can carry them
// without the drawing kit.
#pragma once

namespace zl58_panel::art {

// The two lettering factors: the printed legends' and the renderer's own
// texts' (tips).
struct Lettering {
  double print = 1.0;
  double text = 1.0;
  bool operator==(const Lettering&) const = default;
};

}  // namespace zl58_panel::art
