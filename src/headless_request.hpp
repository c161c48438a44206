// `velmora invoke COMMAND [ARGS_JSON]` or `velmora tray-click ITEM_ID`: one command or one
// tray item, without a window. Read by the command line, carried out by the headless shell;
// on its own so that neither has to include the other.
#pragma once

#include <string>
#include <vector>

#include "models.hpp"
#include "platform.hpp"

namespace velmora {

struct HeadlessRequest {
  bool tray_click = false;
  bool startup = false;  // run the start-up hook first
  bool trace = false;    // print every shell call
  std::vector<DialogAnswer> dialogs;  // answers for native dialogs, in order
  std::string target;                 // the command, or the tray item
  Json args = Json::object();
  std::vector<std::string> all_args;  // the whole command line, program path included
  bool operator==(const HeadlessRequest&) const = default;
};

}  // namespace velmora
