// The user's global git configuration, always read and written by running git itself:
// git's own lock then protects the file, and we never parse or write it ourselves.
#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models.hpp"

namespace velmora {

// Process-wide state: true while one activation runs. Taken by compare-and-swap and
// never waited on.
struct AppState {
  std::atomic<bool> busy{false};
};

// Keys as git lists them (section and variable lower case); the last of a multi-valued key.
using ConfigMap = std::unordered_map<std::string, std::string>;

ConfigMap git_config_map();
// Parses "git config --list --null" output (also used for --get-regexp output).
ConfigMap parse_config_list(std::string_view output);
std::vector<std::pair<std::string, std::string>> parse_config_entries(std::string_view output);
// ASCII-lower-cases the key; "" for a missing key.
std::string map_get(const ConfigMap& map, std::string_view key);
// The value when set and not empty.
std::optional<std::string> git_config_get_public(std::string_view key);
std::expected<void, std::string> git_config_set(std::string_view key, std::string_view value);

// One planned change of one global key: set to a text, or unset (no value).
struct ConfigChange {
  std::optional<std::string> value;
  bool operator==(const ConfigChange&) const = default;
};
using PlannedChanges = std::vector<std::pair<std::string, ConfigChange>>;

std::expected<PlannedChanges, std::string> config_changes(const UpdateProfileInput& input);
UpdateResult apply_profile_inner(const UpdateProfileInput& input);
// "matchedProfileId" left unset.
ActiveProfile read_active_profile();
const Profile* find_active_profile(const std::vector<Profile>& profiles, const ActiveProfile& active);
// The key path inside a "core.sshCommand" value.
std::string ssh_key_from_command(std::string_view command);

}  // namespace velmora
