// gtest first: Xlib's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#include "desktop/x11_hotkey.hpp"

#include <X11/keysym.h>

#include "accelerator.hpp"
#include "desktop/portal_shortcuts.hpp"

namespace velmora {
namespace {

// What the settings store accepts must be what the desktop can grab: every key a parsed
// shortcut can carry has an X key.
TEST(X11Keys, EveryKeyAShortcutCanNameHasAnXKey) {
  for (const auto& code : accelerator_key_codes()) EXPECT_TRUE(x11_keysym(code)) << code;
}

TEST(X11Keys, CodeNamesMapToTheKeysAUsLayoutPrints) {
  struct {
    const char* code;
    std::optional<KeySym> keysym;
  } cases[] = {
      {"KeyA", XK_a},          {"KeyG", XK_g},         {"KeyZ", XK_z},
      {"Digit0", XK_0},        {"Digit5", XK_5},       {"Numpad1", XK_KP_1},
      {"F1", XK_F1},           {"F12", XK_F12},        {"F24", XK_F24},
      {"ArrowUp", XK_Up},      {"PageDown", XK_Next},  {"Quote", XK_apostrophe},
      {"Backquote", XK_grave}, {"Enter", XK_Return},   {"NumpadEnter", XK_KP_Enter},
      {"F0", std::nullopt},    {"F25", std::nullopt},  {"F1x", std::nullopt},
      {"Keya", std::nullopt},  {"KeyAB", std::nullopt}, {"Digit", std::nullopt},
      {"ShiftLeft", std::nullopt}, {"CapsLock", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(x11_keysym(c.code), c.keysym) << c.code;
}

// On Wayland the portal binds the key by its keysym name: the same key as the grab on X11.
TEST(X11Keys, ThePortalNamesTheKeyTheGrabTakes) {
  for (const auto& code : accelerator_key_codes())
    EXPECT_EQ(XStringToKeysym(portal_key_name(code).c_str()), x11_keysym(code)) << code;
}

}  // namespace
}  // namespace velmora
