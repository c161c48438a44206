// The tray icon as panels draw it: the program's mark, a light-rimmed dark tile that reads on
// light and dark panels alike (panels on Linux recolour no template image), and on it the
// active profile's initial on a disc of its colour.
#pragma once

#include <optional>
#include <string>

#include "platform.hpp"

namespace velmora {

inline constexpr int kTrayIconSize = 64;

// A PNG, kTrayIconSize square; the plain mark when no profile is active.
std::string tray_icon_image(const std::optional<TrayMark>& mark);

}  // namespace velmora
