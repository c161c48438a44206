// The operating system's own wording for an errno value, as messages quote it.
#pragma once

#include <string>
#include <system_error>

namespace velmora {

inline std::string system_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace velmora
