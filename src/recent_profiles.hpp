// Which profiles were active most recently, newest first: the tray lists them before the
// rest when not every profile fits its menu. A small file in the data folder, kept best
// effort: a record that cannot be read or written only costs the order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// More than any menu shows: a profile deleted later leaves room for the next.
inline constexpr size_t kRecentProfilesKept = 32;

// Newest first; empty when there is no record or it cannot be read.
std::vector<std::string> load_recent_profiles();
// `id` becomes the newest; the file is written only when that changes the record.
void note_recent_profile(std::string_view id);

}  // namespace velmora
