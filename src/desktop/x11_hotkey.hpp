// Global shortcuts on X11: a passive key grab on the root window, so the key reaches us
// whichever window has the focus. Wayland has no such thing: there the GTK shell binds the
// shortcut through the desktop portal (portal_shortcuts).
#pragma once

#include <X11/Xlib.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator.hpp"
#include "platform.hpp"

namespace velmora {

// The X keysym for a W3C KeyboardEvent.code name, as a US layout prints it; nothing for a
// name X has no key for.
std::optional<KeySym> x11_keysym(std::string_view code);

class X11Hotkeys {
 public:
  explicit X11Hotkeys(Display* display) : display_(display) {}

  // The error is the reason in "Failed to register shortcut: <reason>".
  std::expected<void, std::string> grab(const Accelerator& accelerator);
  void ungrab_all();
  // Press or release of a grabbed combination; repeats of a held key are not reported.
  std::optional<KeyState> match(const XEvent& event);

 private:
  struct Grab {
    KeyCode keycode;
    unsigned modifiers;
    bool down = false;
  };
  unsigned ignored_modifiers();

  Display* display_;
  std::vector<Grab> grabs_;
};

}  // namespace velmora
