// The keys a shortcut can name (W3C KeyboardEvent.code names) as the keysyms a US layout
// prints on them, by their XKB names: the X11 grab looks them up with XStringToKeysym, the
// portal hands them to the compositor, which reads them with xkb_keysym_from_name. One
// table, so both bind the same key.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// "g" for "KeyG", "KP_1" for "Numpad1", "Prior" for "PageUp"; "" for a code with no key.
std::string keysym_name(std::string_view code);

}  // namespace velmora
