// The doctor's checks of the programs and keys an identity needs: git and ssh, each
// profile's SSH and signing keys (files closed to others, or held by the SSH agent), and
// the programs that sign.
#pragma once

#include <vector>

#include "cli/doctor_checks.hpp"
#include "git.hpp"

namespace velmora {

// False when there is no git to run.
bool check_git(Checks& c, const std::vector<Profile>& profiles);
void check_ssh(Checks& c, const std::vector<Profile>& profiles);
// The SSH agent is asked once, and only when a key lives there.
void check_keys(Checks& c, const std::vector<Profile>& profiles);
void check_signing_programs(Checks& c, const std::vector<Profile>& profiles, const ConfigMap& global);

}  // namespace velmora
