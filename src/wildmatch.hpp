// git's wildmatch with path names, as its "hasconfig:remote.*.url:" condition uses it.
#pragma once

#include <string_view>

namespace velmora {

// Whether git's "hasconfig:remote.*.url:" condition holds for `url`: "*" and "?" stop at
// "/", "**" between slashes (or at either end) crosses them, and "[…]" is a class.
bool remote_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace velmora
