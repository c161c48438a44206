// Images compiled into the program (generated from icons/ at build time).
#pragma once

#include <span>

namespace velmora {

// The menu-bar icon: a 64 x 64 RGBA PNG, black on transparent, to be used as a template
// image so that the menu bar tints it for light and dark appearance.
std::span<const unsigned char> tray_icon_png();

}  // namespace velmora
