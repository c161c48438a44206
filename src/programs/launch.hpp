// The programs behind `velmora`. The window (velmora-desktop) and the development server
// (velmora-devserver) are programs of their own, so that the command-line paths of
// `velmora` load neither a GUI library nor a web server. `velmora` becomes one of them
// (same process, same arguments) when asked for it. They sit beside `velmora` in a build
// folder or an unpacked release, or in <prefix>/lib/velmora beside <prefix>/bin/velmora
// when installed.
#pragma once

#include "base/paths.hpp"

namespace velmora {

// Replace this process with the program; they answer only when they could not.
int launch_desktop(int argc, char** argv);
int launch_dev_server(int argc, char** argv);

}  // namespace velmora
