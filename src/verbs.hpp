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

#include "terminal.hpp"

namespace velmora {

// `velmora guard [--strict]` as git's hook runs it, read without the parser: it runs before
// every commit, so it must cost about its one git run. Anything else is the parser's.
std::optional<VerbRequest> read_guard_line(int argc, char** argv);

int run_verb(const VerbRequest& request, Terminal& terminal);

}  // namespace velmora
