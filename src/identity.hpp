// Who a profile is to git, and who git says is active: the keys an activation writes for a
// profile (the editor table, the signing rules), the active-profile record read back from
// the global configuration, the profile it matches, and the stand-by records. git.cpp only
// runs and reads git; this is where a profile and git's keys meet.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git.hpp"
#include "models.hpp"

namespace velmora {

// One planned change of one global key: set to a text, or unset (no value).
struct ConfigChange {
  std::optional<std::string> value;
  bool operator==(const ConfigChange&) const = default;
};
using PlannedChanges = std::vector<std::pair<std::string, ConfigChange>>;

// Every key an activation may write, as it writes them.
const std::vector<std::string>& profile_keys();
// A setting that wins over the identity activation writes: author.* and committer.* beat
// user.* wherever they are set.
std::vector<Override> identity_overrides(const GlobalConfig& config);

// What activation writes after the identity, in the order it writes it; every field is
// trimmed. The identity keys are not in the list. Fails only with build_ssh_command's message.
std::expected<PlannedChanges, std::string> config_changes(const UpdateProfileInput& input);
// Whether the signing key git has globally is that of a stored profile that signs. A
// profile that leaves signing alone then turns it off when activated: otherwise its commits
// carry the other person's signature. A key matching no profile is the user's own and stays.
bool signing_of_a_profile(const std::vector<Profile>& profiles, const ConfigMap& map);
// That profile, or nullptr; points into `profiles`.
const Profile* signing_key_owner(const std::vector<Profile>& profiles, const ConfigMap& map);
// What turning signing off writes: the same as signing mode "off".
PlannedChanges signing_off_changes();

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

// The stored list and the global configuration, read side by side (the list while git
// runs), and the active record they give: the match's id and whose signing key git has.
// Either reading may have failed; a configuration git cannot read gives a record with
// "configError" and nothing else.
struct IdentityState {
  std::expected<std::vector<Profile>, std::string> profiles;
  std::expected<GlobalConfig, std::string> config;
  ActiveProfile active;
};
IdentityState read_identity_state();
ActiveProfile detect_active_profile(const std::vector<Profile>& profiles,
                                    const std::expected<GlobalConfig, std::string>& config);
// The record alone; an unreadable list matches nothing.
ActiveProfile detect_active_profile();

// A profile (no id) of what the global configuration holds: the identity, and the editor,
// push default and SSH key an activation would write back unchanged.
Profile profile_from_global(const ConfigMap& map);

// At start: when no profile file exists yet, make a first profile from the global git
// identity.
std::expected<void, std::string> ensure_initial_profile();

}  // namespace velmora
