// The whole of one activation as the window, the tray and the terminal run it: the writer
// lock, the profile written into the global configuration as one piece, then the folder
// rules brought back in step. The caller holds AppState.busy.
#pragma once

#include <expected>
#include <string>

#include "config_journal.hpp"
#include "git.hpp"
#include "models.hpp"
#include "rules.hpp"

namespace velmora {

// Everything an activation writes, in its order: the trimmed name and e-mail, then
// config_changes. Fails only with config_changes' message.
std::expected<ConfigWrites, std::string> activation_writes(const UpdateProfileInput& input);

// Whether the configuration holds everything an activation of `input` would write: then
// running it again would change nothing. Name, e-mail and key alone are not enough: an
// activation cut short can leave one profile's identity beside another's signing key.
bool activation_in_place(const UpdateProfileInput& input, const ConfigMap& map);

// Validates everything before touching git, then, under the configuration's lock and its
// journal, writes name, email and the planned changes. The first failure stops: what was
// written stays, and the message says how far it got.
UpdateResult apply_profile_inner(const UpdateProfileInput& input);

struct Activation {
  UpdateResult result;
  // After a success: how the resync of the folder rules went.
  RulesReport rules;
};
Activation activate_profile(const UpdateProfileInput& input);

// "Profile "Bob" activated, but the folder rules do not match the profile list: …", for a
// caller that must not report success while a folder commits as someone else; nothing when
// the rules hold.
std::optional<std::string> rules_failure_text(std::string_view profile_name, const RulesReport& rules);

}  // namespace velmora
