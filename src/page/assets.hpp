// The user interface compiled into the program: every file of the built bundle, generated
// at build time from the folder named by the CMake variable VELMORA_UI_DIR. Served by the
// desktop window (scheme velmora://app/) and by the development server.
#pragma once

#include <span>
#include <string_view>

namespace velmora {

struct Asset {
  std::string_view path;  // relative to the bundle, "/" separated, no leading "/": "index.html"
  std::string_view mime;  // text types carry "; charset=utf-8"
  std::span<const unsigned char> bytes;
};

// nullptr when the bundle has no such file. Paths match exactly (case-sensitive).
const Asset* find_asset(std::string_view path);
// Sorted by path.
std::span<const Asset> all_assets();

// Sent with every response that serves the page. connect-src also names the desktop
// window's own scheme; page calls travel through the script message handler.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "img-src 'self' data: blob:; connect-src 'self' velmora: https:";

}  // namespace velmora
