// The user's global git configuration, always read and written by running git itself:
// git's own lock then protects the file, and we never parse or write it ourselves.
#pragma once

#include <expected>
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
using ConfigEntries = std::vector<std::pair<std::string, std::string>>;

// Whatever git could read; empty when git cannot start or the file cannot be parsed.
ConfigMap git_config_map();
// The same in two steps, so other work can run while git does: empty when git cannot start.
std::optional<RunningProcess> start_config_read();
ConfigMap finish_config_read(std::optional<RunningProcess> running);

// The global configuration as one reading: its entries in file order and the value each
// key ends up with. Fails with git's own message, its lines kept ("fatal: bad config line 3
// in file /home/ana/.gitconfig"), when git cannot read it, or "Failed to run git: …". No
// file at all is an empty configuration.
struct GlobalConfig {
  ConfigEntries entries;
  ConfigMap map;
};
std::expected<GlobalConfig, std::string> read_global_config();
// The same in two steps.
using ConfigReading = std::expected<RunningProcess, std::string>;
ConfigReading start_global_config_read();
std::expected<GlobalConfig, std::string> finish_global_config_read(ConfigReading running);
// Parses "git config --list --null" output (also used for --get-regexp output).
ConfigMap parse_config_list(std::string_view output);
ConfigEntries parse_config_entries(std::string_view output);
// One entry of "git config --show-origin --null" output: where it was read ("file:<path>",
// "command line:", …), its key as git prints it (section and name in lower case), its value.
// `no_value`: the key stands alone, with no "=" ("[commit] gpgsign"), which git reads as true.
struct OriginEntry {
  std::string origin, key, value;
  bool no_value = false;
};
std::vector<OriginEntry> parse_origin_entries(std::string_view output);
// ASCII-lower-cases the key; "" for a missing key.
std::string map_get(const ConfigMap& map, std::string_view key);
// The value when set and not empty.
std::optional<std::string> git_config_get_public(std::string_view key);
std::expected<void, std::string> git_config_set(std::string_view key, std::string_view value);

// The git on PATH: "git version 2.39.5" read as {2, 39}. Fails when git cannot be started
// or says something else.
struct GitVersion {
  int major = 0, minor = 0;
  std::string text;  // its first line, "git version 2.39.5"
};
std::expected<GitVersion, std::string> git_version();

// Runs a git command that writes a configuration file, shielded from the signals that end
// programs (it must not stop between its lock file and its rename). While another git holds
// that file's lock (the user's own `git config`, an editor) git refuses at once; such a
// holder lets go within moments, so the run is retried with back-off for a little while.
// git's own output reaches ours as if inherited. Fails only when git cannot be started.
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
// Whether the configuration already holds exactly what the changes would write: every set
// key with that value, every unset key absent.
bool changes_in_place(const PlannedChanges& changes, const ConfigMap& map);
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

}  // namespace velmora
