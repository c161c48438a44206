// `velmora fix-author [RANGE]`: mends the current branch's commits made as someone else than
// the profile the repository's rules name. It lists them, and after a confirmation rewrites
// their author and committer to that profile (dates, trees and messages kept; signed where
// the profile signs), with every later commit of the branch on top. Commits already on a
// remote-tracking branch are refused unless --force. The old tip stays as a ref the message
// names, and the branch moves only when every new commit is written: nothing is lost.
#pragma once

#include "cli/terminal.hpp"

namespace velmora {

int run_fix_author(const VerbRequest& request, Terminal& terminal);

}  // namespace velmora
