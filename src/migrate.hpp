// Takes over, once, the profile list that the previous edition kept in a "velmora" folder.
#pragma once

#include <expected>
#include <string>

namespace velmora {

// True when profiles were taken over; false when nothing was done. A marker in the data
// folder settles the question, so every start after the first answers at once.
std::expected<bool, std::string> migrate_from_electron_if_needed();

}  // namespace velmora
