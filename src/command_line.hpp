// What `velmora` was asked to do, read from its command line.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "models.hpp"
#include "shell/shell.hpp"

namespace velmora {

// `velmora invoke COMMAND [ARGS_JSON]` or `velmora tray-click ITEM_ID`: one command or one
// tray item, without a window.
struct HeadlessRequest {
  bool tray_click = false;
  bool startup = false;  // run the start-up hook first
  bool trace = false;    // print every shell call
  std::vector<DialogAnswer> dialogs;  // answers for native dialogs, in order
  std::string target;                 // the command, or the tray item
  Json args = Json::object();
  std::vector<std::string> all_args;  // the whole command line, program path included
};

extern const char* const kHeadlessUsage;

// `rest` are the arguments after the verb. The error is a usage error.
std::expected<HeadlessRequest, std::string> parse_headless_request(bool tray_click, std::span<char* const> rest,
                                                                   std::vector<std::string> all_args);

}  // namespace velmora
