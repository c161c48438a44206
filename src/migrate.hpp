// Takes over, once, the profile list that the previous edition kept in a "velmora" folder.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"

namespace velmora {

// True when profiles were taken over; false when nothing was done. A marker in the data
// folder settles the question, so every start after the first answers at once.
std::expected<bool, std::string> migrate_from_electron_if_needed();

// The profile list in the text of one candidate file: nothing when it is not UTF-8, not a
// profile list, or empty (the next candidate is tried then).
std::optional<std::vector<Profile>> legacy_profiles_from_text(std::string_view text);

}  // namespace velmora
