// The settings that act on the running application rather than on what it stores: the
// login item, the tray icon and the global shortcut.
#pragma once

#include <expected>
#include <string>

#include "app.hpp"
#include "settings.hpp"

namespace velmora {

// Login item, tray, shortcut, in that order; every problem is collected and joined with
// " · ". A bad shortcut never stops the other two, and leaves no shortcut registered.
std::expected<void, std::string> apply_runtime_settings(App& app, const AppSettings& settings);

}  // namespace velmora
