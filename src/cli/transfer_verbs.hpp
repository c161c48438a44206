// Profiles moved between machines on the terminal: `export` and `import` in the window's file
// format, the import merged as the window merges it.
#pragma once

#include "cli/terminal.hpp"

namespace velmora {

int run_export(const VerbRequest& request, Terminal& terminal);
int run_import(const VerbRequest& request, Terminal& terminal);

}  // namespace velmora
