// A shell's own identity and prompt: `velmora env PROFILE` prints the exports (bash, zsh or
// fish) that give that shell alone a profile's whole identity through git's
// GIT_CONFIG_COUNT, `env --unset` what takes them away; `velmora prompt SHELL` prints a
// prompt snippet built on `status --format`.
#pragma once

#include "cli/terminal.hpp"

namespace velmora {

int run_env(const VerbRequest& request, Terminal& terminal);
int run_prompt(const VerbRequest& request, Terminal& terminal);

}  // namespace velmora
