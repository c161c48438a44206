// The process entry: reads the command line and hands over to the front end it asks for.
// Which shell each front end runs in is chosen by `main`, so the core never reaches for a
// shell implementation itself.
#pragma once

#include "command_line.hpp"

namespace velmora {

struct FrontEnds {
  int (*headless)(const HeadlessRequest& request) = nullptr;  // invoke, tray-click
  int (*dev_server)(int argc, char** argv) = nullptr;          // --dev-server
  int (*desktop)(int argc, char** argv) = nullptr;             // everything else: the window
};

int run(int argc, char** argv, const FrontEnds& front_ends);

}  // namespace velmora
