// The doctor's checks of the profiles' folders and the folder rules: the rules and their
// include files against the profile list, their order, and settings that override them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/doctor_checks.hpp"
#include "git.hpp"

namespace velmora {

void check_folders(Checks& c, const std::vector<Profile>& profiles);
void check_rules(Checks& c, const std::vector<Profile>& profiles, const GlobalConfig& global);

// What a rule is for, for messages: "folder rule for ~/work", "remote rule for git@…:acme/**".
std::string rule_name(std::string_view key);

}  // namespace velmora
