// Global shortcuts: on X11, key grabs on the root window matched in a GDK event filter; on
// Wayland, which lets no application grab keys, a binding through the desktop portal.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <iostream>

#include "gtk/shell.hpp"
#include "desktop/x11_hotkey.hpp"

namespace velmora {

namespace {

// How long saving a shortcut waits for the portal. Long enough for an answer the desktop
// gives by itself; its first-time confirmation is answered later, without us waiting.
constexpr std::chrono::milliseconds kPortalWait{1500};

}  // namespace

struct GtkShell::ShortcutCallbacks {
  static GdkFilterReturn x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->hotkeys_) return GDK_FILTER_CONTINUE;
    auto state = shell->hotkeys_->match(*static_cast<XEvent*>(xevent));
    if (!state) return GDK_FILTER_CONTINUE;
    if (shell->handlers_.shortcut) shell->handlers_.shortcut(*state);
    return GDK_FILTER_REMOVE;
  }

  static gboolean release_unbound(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->portal_release_.id = 0;
    shell->portal_unbound_.clear();
    return G_SOURCE_REMOVE;
  }
};

GtkShell::IdleSource::~IdleSource() {
  if (id) g_source_remove(id);
}

std::expected<void, std::string> GtkShell::register_shortcut(const Accelerator& accelerator) {
  if (!on_main_thread()) {
    // The grab's outcome is only known on the main thread; wait for it there.
    auto result = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto answer = result->get_future();
    if (!run_on_main([this, result, accelerator] { result->set_value(register_shortcut(accelerator)); }))
      return std::unexpected("the event loop is not running");
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return std::unexpected("the event loop did not answer");
    return answer.get();
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return register_portal_shortcut(accelerator);
  if (!hotkeys_) hotkeys_ = std::make_unique<X11Hotkeys>(GDK_DISPLAY_XDISPLAY(display));
  if (!hotkey_filter_) {
    gdk_window_add_filter(nullptr, ShortcutCallbacks::x_event, this);
    hotkey_filter_ = true;
  }
  auto grabbed = hotkeys_->grab(accelerator);
  if (grabbed) shortcuts_.push_back(accelerator);
  return grabbed;
}

std::expected<void, std::string> GtkShell::register_portal_shortcut(const Accelerator& accelerator) {
  constexpr const char* kNoX11 = "global shortcuts need an X11 session; this desktop runs Wayland without X11";
  GdkDisplay* display = gdk_display_get_default();
  bool wayland = (display && GDK_IS_WAYLAND_DISPLAY(display)) || std::getenv("WAYLAND_DISPLAY");
  if (!wayland) return std::unexpected(kNoX11);

  // Still bound (saved again unchanged, or an exec that failed): nothing to ask the desktop.
  auto same = [&](const PortalShortcutPtr& p) {
    return portal_shortcut_accelerator(*p) == accelerator && !portal_shortcut_refused(*p);
  };
  if (auto kept = std::ranges::find_if(portal_unbound_, same); kept != portal_unbound_.end()) {
    portal_shortcuts_.push_back(std::move(*kept));
    portal_unbound_.erase(kept);
    shortcuts_.push_back(accelerator);
    return {};
  }
  if (std::ranges::any_of(portal_shortcuts_, same)) {
    shortcuts_.push_back(accelerator);
    return {};
  }

  if (auto version = portal_shortcuts_version(bus_); !version)
    return std::unexpected(std::string(kNoX11) + ", and " + version.error());
  // The old binding goes first: the new session takes its token. (The core registers one
  // shortcut at a time.)
  portal_unbound_.clear();
  PortalShortcutHandlers handlers{
      .key = [this](KeyState state) { if (handlers_.shortcut) handlers_.shortcut(state); },
      .refused = [](std::string reason) {
        std::cerr << "velmora: Shortcut: Failed to register shortcut: " << reason << "\n";
      },
  };
  auto bound = bind_portal_shortcut(bus_, accelerator, "Open the Velmora quick switcher", std::move(handlers),
                                    kPortalWait);
  if (!bound) return std::unexpected(bound.error());
  portal_shortcuts_.push_back(std::move(*bound));
  shortcuts_.push_back(accelerator);
  return {};
}

void GtkShell::unregister_all_shortcuts() {
  on_main([this] {
    if (hotkeys_) hotkeys_->ungrab_all();
    shortcuts_.clear();
    if (portal_shortcuts_.empty()) return;
    for (auto& p : portal_shortcuts_) portal_unbound_.push_back(std::move(p));
    portal_shortcuts_.clear();
    if (!portal_release_.id) portal_release_.id = g_idle_add(ShortcutCallbacks::release_unbound, this);
  });
}

}  // namespace velmora
