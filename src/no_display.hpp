#pragma once
// Its own header because the window program, which includes X11's macros, says it too.

namespace velmora {

// What a start of the window says where there is no display to show it on.
inline constexpr const char* kNoDisplay =
    "velmora: no display available; the terminal verbs work without one (velmora list, status, use, which, doctor, "
    "add, edit, rm, pin, unpin, guard; velmora --help), and `velmora invoke` runs any command of the window\n";

}  // namespace velmora
