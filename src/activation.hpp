// The whole of one activation as the window, the tray and the terminal run it: the writer
// lock, the profile written into the global configuration as one piece, the folder rules
// brought back in step, then git asked what it really uses. The caller holds AppState.busy.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "config_journal.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "models.hpp"
#include "rules.hpp"

namespace velmora {

// Everything an activation writes, in its order: the trimmed name and e-mail, then
// config_changes, then, when `turn_off_signing` and the profile leaves signing alone, what
// turns off the signing another profile left. Fails only with config_changes' message.
std::expected<ConfigWrites, std::string> activation_writes(const UpdateProfileInput& input, bool turn_off_signing = false);

// Whether the configuration holds everything an activation of `input` would write: then
// running it again would change nothing. Name, e-mail and key alone are not enough: an
// activation cut short can leave one profile's identity beside another's signing key.
bool activation_in_place(const UpdateProfileInput& input, const ConfigMap& map, const std::vector<Profile>& profiles);

// Validates everything before touching git, then, under the configuration's lock and its
// journal, writes name, email and the planned changes. The first failure stops: what was
// written stays, and the message says how far it got. A global configuration git cannot
// write (a read-only link) is refused before anything is written.
UpdateResult apply_profile_inner(const UpdateProfileInput& input);

struct Activation {
  UpdateResult result;
  // After a success: how the resync of the folder rules went.
  RulesReport rules;
  // The keys went in; a failure then is about what git makes of them, not the writing.
  bool written = false;
  // What did not follow the profile and does not break its commits: an account key the
  // user set themselves, gh that could not switch.
  std::vector<std::string> warnings;
};
Activation activate_profile(const UpdateProfileInput& input);

// What git really uses after an activation wrote `writes`, outside any repository: a key
// just written that another file sets later (the user's own [include] below Velmora's
// settings), an author or committer setting that wins over the identity, or an identity or
// signing key read after the folder rules. Each named with its file and the fix, the whole
// naming the profile; nothing when git uses what was written.
std::optional<std::string> activation_overridden(std::string_view profile_name, const ConfigWrites& writes,
                                                 const GlobalConfig& now);

// "Profile "Bob" activated, but the folder rules do not match the profile list: …", for a
// caller that must not report success while a folder commits as someone else; nothing when
// the rules hold.
std::optional<std::string> rules_failure_text(std::string_view profile_name, const RulesReport& rules);

}  // namespace velmora
