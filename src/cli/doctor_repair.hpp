// `velmora doctor --fix`: repairs what doctor can name and Velmora owns (an interrupted
// activation, temporary files of cut-short writes, the folder and remote rules and their
// include files, stale rules) and never what the user wrote.
#pragma once

#include <string>
#include <vector>

namespace velmora {

// Each line says one thing it changed; the warnings of the rules it could not bring in
// step come back as failures.
struct Repair {
  std::vector<std::string> changed;
  std::vector<std::string> failed;
};
Repair repair();

}  // namespace velmora
