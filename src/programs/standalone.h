// The standalone program's entry (zl58_standalone).
#pragma once

#include <string>
#include <vector>

#include "production/run.h"

namespace zl58_standalone {

// Runs the program with the arguments after its name; the exit status.
int main(const std::vector<std::string>& args);

// 0 after a successful run; after a failed one, its line on standard error
// and the error window, then 1 (or the end of the process, when a thread
// was left running).
int finish(const production::Outcome& outcome);

}  // namespace zl58_standalone
