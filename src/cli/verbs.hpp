// The terminal's verbs: `list`, `status`, `use`, `which`, `doctor`, `guard`, and the ones that
// change the list (`add`, `edit`, `rm`) or one repository (`pin`, `unpin`). They run the same
// core functions as the window (the store and its validation, detection, activation with its
// lock and folder rules) and print aligned text, or with --json one stable JSON document
// (README, "The terminal"). Failures go to standard error: exit status 1. Usage errors are
// the parser's (status 2).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/terminal.hpp"

namespace velmora {

int run_verb(const VerbRequest& request, Terminal& terminal);

}  // namespace velmora
