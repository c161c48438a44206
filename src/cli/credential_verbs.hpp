// `velmora credential`: git's side (get, store, erase, as a credential helper) and the
// user's (install, uninstall, status).
#pragma once

#include <optional>
#include <string>

#include "cli/terminal.hpp"

namespace velmora {

// `velmora credential ACTION` as git runs a helper, read without the parser: it runs on
// every push and fetch over HTTPS. Any action but the user's three and options is git's
// (an action a helper does not know it must ignore, says git's protocol).
std::optional<std::string> read_credential_line(int argc, char** argv);
// Reads git's request from standard input (bounded), prints the answer for `get`; 0 always.
int run_credential_helper(const std::string& action);

// install, uninstall, status [--json]; a failure is 1.
int run_credential_verb(const VerbRequest& request, Terminal& t);

}  // namespace velmora
