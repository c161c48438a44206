// The GitHub CLI's accounts: which hosts it knows, who is signed in on each, and switching
// it to a profile's account. Read from its hosts file, locally: nothing here goes to the
// network.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile.hpp"

namespace velmora {

struct GhHost {
  std::string active;               // the account gh and its credential helper use now
  std::vector<std::string> users;   // every account signed in (gh 2.40 and later)
  bool operator==(const GhHost&) const = default;
};
using GhHosts = std::map<std::string, GhHost>;  // by host name

// $GH_CONFIG_DIR, else $XDG_CONFIG_HOME/gh, else ~/.config/gh.
std::optional<std::filesystem::path> gh_config_dir();
// The hosts file as gh writes it (YAML, two levels deep): hosts, their "user" and "users".
// Anything else is skipped; nothing readable is no hosts.
GhHosts parse_gh_hosts(std::string_view text);
GhHosts read_gh_hosts();

// The host name of an account gh can be switched for: a plain https host, no path.
std::optional<std::string> gh_host_of(const Account& account);

// Switches gh to each of the profile's accounts on a host gh knows and that is not already
// its active account: `gh auth switch --hostname HOST --user USERNAME`. Each failure is a
// warning naming the profile; nothing when gh is not installed.
std::vector<std::string> switch_gh_accounts(std::string_view profile_name, const std::vector<Account>& accounts);

}  // namespace velmora
