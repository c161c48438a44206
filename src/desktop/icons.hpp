// Images compiled into the program (generated from icons/ at build time).
#pragma once

#include <span>

namespace velmora {

// The tray's mark, a 64 x 64 RGBA PNG in its own colours (tray_icon.hpp draws on it).
std::span<const unsigned char> tray_icon_png();

// The application's icon, 128 x 128 RGBA PNG, drawn from the page's icon: the window's
// icon where the icon theme has none installed.
std::span<const unsigned char> app_icon_png();

}  // namespace velmora
