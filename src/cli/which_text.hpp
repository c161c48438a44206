// What `velmora which` says of a report: the lines for a terminal and the JSON of --json.
#pragma once

#include <string>

#include "cli/which.hpp"

namespace velmora {

// One line: the identity and why. A second line names the committer when it differs; then
// one on signing, and where they apply, one on a folder git gives no rule here and one on a
// guard that does not run here.
std::string which_text(const WhichReport& report);
OrderedJson to_json(const WhichReport& report);

}  // namespace velmora
