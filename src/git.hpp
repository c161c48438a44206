// The user's global git configuration, always read and written by running git itself:
// git's own lock then protects the file, and we never parse or write it ourselves.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models.hpp"
#include "process.hpp"

namespace velmora {

// Keys as git lists them (section and variable lower case); the last of a multi-valued key.
using ConfigMap = std::unordered_map<std::string, std::string>;

ConfigMap git_config_map();
// The same in two steps, so other work can run while git does: empty when git cannot start.
std::optional<RunningProcess> start_config_read();
ConfigMap finish_config_read(std::optional<RunningProcess> running);
// Parses "git config --list --null" output (also used for --get-regexp output).
ConfigMap parse_config_list(std::string_view output);
std::vector<std::pair<std::string, std::string>> parse_config_entries(std::string_view output);
// ASCII-lower-cases the key; "" for a missing key.
std::string map_get(const ConfigMap& map, std::string_view key);
// The value when set and not empty.
std::optional<std::string> git_config_get_public(std::string_view key);
std::expected<void, std::string> git_config_set(std::string_view key, std::string_view value);

// Runs a git command that writes a configuration file. While another git holds that file's
// lock (the user's own `git config`, an editor) git refuses at once; such a holder lets go
// within moments, so the run is retried with back-off for a little while. git's own output
// reaches ours as if inherited. Fails only when git cannot be started.
std::expected<ProcessResult, std::string> run_git_write(std::vector<std::string> args);

// One planned change of one global key: set to a text, or unset (no value).
struct ConfigChange {
  std::optional<std::string> value;
  bool operator==(const ConfigChange&) const = default;
};
using PlannedChanges = std::vector<std::pair<std::string, ConfigChange>>;

// Runs git "config" "--global" "--unset" key; a key that was not set (exit 5) counts as done.
std::expected<void, std::string> git_config_unset(std::string_view key);

// What activation writes after the identity, in the order it writes it; every field is
// trimmed. The identity keys are not in the list. Fails only with build_ssh_command's message.
std::expected<PlannedChanges, std::string> config_changes(const UpdateProfileInput& input);
// Validates everything before touching git, then writes name, email and the planned changes.
// The first failure stops; what was written stays. git's own output goes to ours.
UpdateResult apply_profile_inner(const UpdateProfileInput& input);
// One map read; "matchedProfileId" left unset.
ActiveProfile read_active_profile();
ActiveProfile active_profile_from(const ConfigMap& map);
// nullptr when nothing matches; points into `profiles`.
const Profile* find_active_profile(const std::vector<Profile>& profiles, const ActiveProfile& active);
// "core.editor" for an editor's short name, and back ("subl -n -w" reads as "subl").
std::string editor_command_for(std::string_view short_name);
std::string editor_short_name(std::string_view command);
// The key path inside a "core.sshCommand" value.
std::string ssh_key_from_command(std::string_view command);

// Answered instead of a reading: while an activation holds the flag, and when the reading
// itself died.
ActiveProfile active_profile_standby_busy();
ActiveProfile active_profile_standby_failed();

// apply_profile_inner, then on success the folder-rule resync (supplied by the caller so
// that this module does not depend on the rules). The resync's problems never change the
// result. Runs with the flag held.
UpdateResult activate_and_resync(const UpdateProfileInput& input, const std::function<void()>& resync);

}  // namespace velmora
