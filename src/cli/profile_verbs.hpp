// The verbs that change things besides the active identity: the profile list (`add`, `edit`,
// `rm`, through the same store, validation, writer lock and folder rules as the window's
// editor) and one repository's own identity (`pin`, `unpin`).
#pragma once

#include "cli/terminal.hpp"

namespace velmora {

// The window's save of a whole list, the folder rules following; 0, or 1 once said why.
int save_list(Terminal& terminal, const std::vector<Profile>& list);

int run_add(const VerbRequest& request, Terminal& terminal);
// Editing the active profile applies it at once, as the window's editor does.
int run_edit(const VerbRequest& request, Terminal& terminal);
// The active profile is refused, as in the window; asks unless --yes.
int run_remove(const VerbRequest& request, Terminal& terminal);

// `pin` writes a profile's identity (name, e-mail, SSH command, signing) into one
// repository's own configuration, for a repository no folder or remote rule covers, with a
// note of what it wrote (`velmora.pin`, `velmora.pinnedKey`) so `unpin` removes exactly that.
// Keys the repository already sets itself are refused rather than overwritten.
int run_pin(const VerbRequest& request, Terminal& terminal);
int run_unpin(const VerbRequest& request, Terminal& terminal);

}  // namespace velmora
