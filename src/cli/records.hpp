// A profile as a record on the terminal: what `add`, `edit` and `rm --json` print, and the
// profile `add --from-current` starts from.
#pragma once

#include <expected>

#include "cli/terminal.hpp"

namespace velmora {

// The stored record, with its id, as one JSON document.
void print_record(Terminal& terminal, const Profile& profile);

// The global identity (name, e-mail, editor, push default, SSH key and signing) as a
// profile without an id; fails when git has no name or e-mail to start from and `given`
// does not give it either.
std::expected<Profile, std::string> profile_from_current(const GlobalConfig& config, const ProfileFields& given);

}  // namespace velmora
