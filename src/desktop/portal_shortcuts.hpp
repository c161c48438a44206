// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts):
// Wayland gives applications no key grabs, so the compositor binds the key and tells us when
// it goes down and up. GIO only. Everything runs on the thread that binds.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "accelerator.hpp"
#include "platform.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace velmora {

// The accelerator in the portal's trigger syntax (freedesktop.org's shortcuts format):
// CTRL, ALT, SHIFT, LOGO, then the key's XKB keysym name, "+" between: "CTRL+LOGO+g".
std::string portal_trigger(const Accelerator& accelerator);

// The key part of a trigger: the keysym_name the X11 grab takes too.
std::string portal_key_name(std::string_view code);

// The interface's version when the desktop portal on this bus offers global shortcuts; the
// error says why it does not.
std::expected<std::uint32_t, std::string> portal_shortcuts_version(GDBusConnection* bus);

struct PortalShortcutHandlers {
  std::function<void(KeyState)> key;  // Activated: Pressed, Deactivated: Released
  // The desktop's "no" that came after bind_portal_shortcut had returned (the user took
  // longer over its confirmation): the reason, as bind would have given it.
  std::function<void(std::string)> refused;
};

struct PortalShortcut;
struct PortalShortcutDelete {
  void operator()(PortalShortcut*) const;
};
using PortalShortcutPtr = std::unique_ptr<PortalShortcut, PortalShortcutDelete>;

// Opens a portal session and binds the accelerator in it as the one shortcut, described to
// the user by `description`. Waits up to `wait` for the desktop's answer; a refusal within
// it is the error (the reason in "Failed to register shortcut: <reason>"). The first time,
// the desktop asks the user, who may take longer: the binding is returned meanwhile and
// keeps listening without holding up the caller's loop. Handlers run on the caller's
// thread-default main context. Destroying it closes the session.
std::expected<PortalShortcutPtr, std::string> bind_portal_shortcut(GDBusConnection* bus,
                                                                   const Accelerator& accelerator,
                                                                   std::string description,
                                                                   PortalShortcutHandlers handlers,
                                                                   std::chrono::milliseconds wait);

const Accelerator& portal_shortcut_accelerator(const PortalShortcut& shortcut);
// The desktop said no (so far it has said yes, or nothing).
bool portal_shortcut_refused(const PortalShortcut& shortcut);

}  // namespace velmora
