// The process entry: reads the command line and hands over to the front end it asks for.
// Which shell each front end runs in is chosen by `main`, so the core never reaches for a
// shell implementation itself.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "headless_request.hpp"

namespace velmora {

struct FrontEnds {
  int (*headless)(const HeadlessRequest& request) = nullptr;  // invoke, tray-click
  int (*dev_server)(int argc, char** argv) = nullptr;          // --dev-server
  int (*desktop)(int argc, char** argv) = nullptr;             // no verb: the window
  // Tells a running window that the terminal activated a profile (`velmora use`).
  void (*announce_activation)(std::string_view profile_name) = nullptr;
  // Settles an update a kill cut short between replacing two programs (old set or new).
  std::expected<void, std::string> (*recover_update)() = nullptr;
};

int run(int argc, char** argv, const FrontEnds& front_ends);

}  // namespace velmora
