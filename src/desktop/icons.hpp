// Images compiled into the program (generated from icons/ at build time).
#pragma once

#include <span>

namespace velmora {

// The menu-bar icon: a 64 x 64 RGBA PNG, black on transparent, to be used as a template
// image so that the menu bar tints it for light and dark appearance.
std::span<const unsigned char> tray_icon_png();

// The application's icon, 128 x 128 RGBA PNG, drawn from the page's icon: the window's
// icon where the icon theme has none installed.
std::span<const unsigned char> app_icon_png();

}  // namespace velmora
