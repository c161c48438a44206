/*
 * Turns named key combinations into X key grabs and raw X events into presses and releases. A grab
 * translates the key name to a keysym and then to a keycode, and is remembered only once the
 * server has accepted it. Matching compares events with that remembered list, and releasing walks
 * the same list. Lock modifiers are left out of the stored masks and stripped from incoming
 * events, so both sides compare alike.
 */
#include "desktop/x11_hotkey.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <array>

#include "desktop/key_names.hpp"

namespace velmora {

namespace {

// Xlib reports a failed grab asynchronously through the error handler; XSync makes it
// arrive while ours is installed. Main thread only, like every other X call here.
int g_grab_error = 0;

int record_error(Display*, XErrorEvent* e) {
  // The first error is kept, since several of the grabs sent together may fail.
  if (!g_grab_error) g_grab_error = e->error_code;
  return 0;
}

std::string error_reason(Display* display, int code) {
  if (code == BadAccess) return "the key combination is already taken by another application";
  std::array<char, 256> text{};
  XGetErrorText(display, code, text.data(), text.size());
  return std::string("X error: ") + text.data();
}

unsigned modifier_mask(Display* display, KeySym keysym, unsigned fallback) {
  // The modifier bit of a key depends on the keyboard mapping; zero means the keysym is bound to
  // none, and the conventional bit is used.
  unsigned mask = XkbKeysymToModifiers(display, keysym);
  return mask ? mask : fallback;
}

}  // namespace

std::optional<KeySym> x11_keysym(std::string_view code) {
  std::string name = keysym_name(code);
  if (name.empty()) return std::nullopt;
  KeySym keysym = XStringToKeysym(name.c_str());
  if (keysym == NoSymbol) return std::nullopt;
  return keysym;
}

unsigned X11Hotkeys::ignored_modifiers() { return LockMask | modifier_mask(display_, XK_Num_Lock, Mod2Mask); }

std::expected<void, std::string> X11Hotkeys::grab(const Accelerator& accelerator) {
  auto keysym = x11_keysym(accelerator.key);
  if (!keysym) return std::unexpected("no X11 key for " + accelerator.key);
  KeyCode keycode = XKeysymToKeycode(display_, *keysym);
  if (keycode == 0) return std::unexpected("no key on this keyboard produces " + accelerator.key);

  unsigned mods = 0;
  if (accelerator.modifiers & Accelerator::Super) mods |= modifier_mask(display_, XK_Super_L, Mod4Mask);
  if (accelerator.modifiers & Accelerator::Control) mods |= ControlMask;
  if (accelerator.modifiers & Accelerator::Alt) mods |= modifier_mask(display_, XK_Alt_L, Mod1Mask);
  if (accelerator.modifiers & Accelerator::Shift) mods |= ShiftMask;

  // The grab must also hold with Caps Lock or Num Lock on: X matches modifiers exactly.
  unsigned numlock = modifier_mask(display_, XK_Num_Lock, Mod2Mask);
  // With Control and Super on Mod4 the mask is 0x44; Num Lock on Mod2 then gives the four grabs
  // 0x44, 0x46, 0x54 and 0x56.
  const unsigned variants[] = {0, LockMask, numlock, LockMask | numlock};
  Window root = DefaultRootWindow(display_);
  // A held key now repeats as presses without releases in between. Without this, match would
  // report a release and a new press for every repeat.
  XkbSetDetectableAutoRepeat(display_, True, nullptr);

  // Errors of earlier requests arrive here, under the previous handler, and are not blamed on this
  // grab.
  XSync(display_, False);
  g_grab_error = 0;
  auto previous = XSetErrorHandler(record_error);
  for (unsigned v : variants) XGrabKey(display_, keycode, mods | v, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
  XSetErrorHandler(previous);
  if (int code = g_grab_error) {
    // Some variants may have been granted before another failed; dropping all four leaves no
    // half-registered shortcut.
    for (unsigned v : variants) XUngrabKey(display_, keycode, mods | v, root);
    XSync(display_, False);
    return std::unexpected(error_reason(display_, code));
  }
  grabs_.push_back({keycode, mods});
  return {};
}

void X11Hotkeys::ungrab_all() {
  if (grabs_.empty()) return;
  unsigned numlock = modifier_mask(display_, XK_Num_Lock, Mod2Mask);
  const unsigned variants[] = {0, LockMask, numlock, LockMask | numlock};
  Window root = DefaultRootWindow(display_);
  for (const auto& g : grabs_)
    for (unsigned v : variants) XUngrabKey(display_, g.keycode, g.modifiers | v, root);
  XFlush(display_);
  grabs_.clear();
}

std::optional<KeyState> X11Hotkeys::match(const XEvent& event) {
  if (event.type != KeyPress && event.type != KeyRelease) return std::nullopt;
  const XKeyEvent& key = event.xkey;
  // Mouse button and keyboard group bits are dropped too. With Num Lock on Mod2, a state of 0x54
  // becomes 0x44 and matches a grab stored as 0x44.
  unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
  unsigned state = key.state & relevant & ~ignored_modifiers();
  for (auto& g : grabs_) {
    if (g.keycode != key.keycode) continue;
    if (event.type == KeyPress) {
      if (state != g.modifiers) continue;
      if (g.down) return std::nullopt;  // auto-repeat of a held key
      g.down = true;
      return KeyState::Pressed;
    }
    // The modifiers may already be up when the key itself is released.
    if (!g.down) continue;
    // Only a grab whose press was reported gets here, so releases pair up with presses.
    g.down = false;
    return KeyState::Released;
  }
  return std::nullopt;
}

}  // namespace velmora
