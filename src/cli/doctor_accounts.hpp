// The doctor's checks of the profiles' HTTPS accounts: whether the credential helpers git
// asks for each account's host can pick an account by username at all, and whether gh is
// new enough to hold several accounts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/doctor_checks.hpp"
#include "git.hpp"

namespace velmora {

void check_accounts(Checks& c, const std::vector<Profile>& profiles, const GlobalConfig& global);

// The helpers git asks for `url`, in order, from a reading of the configuration: an empty
// value empties the list, as for git.
std::vector<std::string> credential_helpers_for(std::string_view url, const std::vector<OriginEntry>& read);
// "gh version 2.39.1 (2023-…)" read as {2, 39}.
std::optional<std::pair<int, int>> gh_version_of(std::string_view text);

}  // namespace velmora
