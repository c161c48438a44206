// Global shortcuts: X11 key grabs on the root window, matched in a GDK event filter.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <future>

#include "gtk/shell.hpp"
#include "desktop/x11_hotkey.hpp"

namespace velmora {

struct GtkShell::ShortcutCallbacks {
  static GdkFilterReturn x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->hotkeys_) return GDK_FILTER_CONTINUE;
    auto state = shell->hotkeys_->match(*static_cast<XEvent*>(xevent));
    if (!state) return GDK_FILTER_CONTINUE;
    if (shell->handlers_.shortcut) shell->handlers_.shortcut(*state);
    return GDK_FILTER_REMOVE;
  }
};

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
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return std::unexpected("global shortcuts need an X11 session; this desktop runs Wayland without X11");
  if (!hotkeys_) hotkeys_ = std::make_unique<X11Hotkeys>(GDK_DISPLAY_XDISPLAY(display));
  if (!hotkey_filter_) {
    gdk_window_add_filter(nullptr, ShortcutCallbacks::x_event, this);
    hotkey_filter_ = true;
  }
  auto grabbed = hotkeys_->grab(accelerator);
  if (grabbed) shortcuts_.push_back(accelerator);
  return grabbed;
}

void GtkShell::unregister_all_shortcuts() {
  on_main([this] {
    if (hotkeys_) hotkeys_->ungrab_all();
    shortcuts_.clear();
  });
}

}  // namespace velmora
