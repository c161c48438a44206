// The tray icon "main-tray": a StatusNotifierItem with the core's menu.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>

#include "base/atomic_write.hpp"
#include "base/paths.hpp"
#include "gtk/shell.hpp"
#include "desktop/tray_icon.hpp"
#include "desktop/single_instance.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTrayIconName = "velmora-tray";

// The icon is a file the tray host reads; it lives with the instance's socket. Each mark has
// a name of its own, as panels keep what they read under its name.
std::expected<fs::path, std::string> write_tray_icon(const std::optional<TrayMark>& mark) {
  auto dir = instance_dir();
  if (!dir) return std::unexpected("no folder for the tray icon: " + dir.error());
  std::string name = kTrayIconName;
  if (mark) {
    // The letter's bytes and the colour, in hex: a name of the mark itself, safe as a file name.
    auto add_hex = [&name](unsigned char c) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      name += hex;
    };
    name += "-";
    for (unsigned char c : mark->initial) add_hex(c);
    name += "-";
    for (unsigned char c : {mark->colour.r, mark->colour.g, mark->colour.b}) add_hex(c);
  }
  fs::path file = *dir / (name + ".png");
  if (auto written = write_atomic(file, tray_icon_image(mark)); !written) return std::unexpected(written.error());
  return file;
}

}  // namespace

struct GtkShell::TrayCallbacks {
  static void host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    static_cast<GtkShell*>(self)->tray_host_changed(true);
  }
  static void host_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<GtkShell*>(self)->tray_host_changed(false);
  }
};

void GtkShell::tray_host_changed(bool present) {
  // The watch also reports the state it starts in, which start-up has already read.
  if (tray_host_.exchange(present) == present) return;
  if (ready_ && handlers_.tray_host_changed) handlers_.tray_host_changed();
}

bool GtkShell::tray_exists() { return tray_exists_; }

std::expected<void, std::string> GtkShell::tray_host() {
  if (!bus_) return std::unexpected("there is no D-Bus session bus");
  if (!tray_host_) return std::unexpected("nothing on this desktop shows tray icons (no StatusNotifierWatcher)");
  return {};
}

void GtkShell::watch_tray_host() {
  if (!bus_) return;
  // Asked once now, so start-up knows; followed from then on, so a panel started later
  // brings the usual rules back.
  constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
  g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean has_owner = FALSE;
  if (owned) g_variant_get(owned, "(b)", &has_owner);
  tray_host_ = has_owner;
  g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, TrayCallbacks::host_appeared,
                                 TrayCallbacks::host_vanished, this, nullptr);
}

std::expected<void, std::string> GtkShell::tray_create(const TrayContent& content) {
  // One icon, whoever asks and however often: a second request only refreshes it.
  std::lock_guard lock(tray_mutex_);
  if (tray_exists_) {
    on_main([this, content] {
      if (!tray_icon_) return;
      set_status_notifier_menu(*tray_icon_, content.menu);
      set_status_notifier_tooltip(*tray_icon_, content.tooltip);
      set_status_notifier_label(*tray_icon_, content.title);
      set_status_notifier_active(*tray_icon_, true);
    });
    return tray_set_mark(content.mark);
  }
  // StatusNotifierItem lives on the session bus; without one there is nowhere to show it.
  if (!bus_) return std::unexpected("no D-Bus session bus, which the tray icon needs");
  auto file = write_tray_icon(content.mark);
  if (!file) return std::unexpected(file.error());
  {
    std::lock_guard mark_lock(tray_mark_mutex_);
    tray_mark_ = content.mark;
    tray_icon_file_ = *file;
  }
  tray_exists_ = true;
  on_main([this, content, icon = file->string()] { create_tray_icon(content, icon); });
  return {};
}

void GtkShell::create_tray_icon(const TrayContent& content, std::string icon) {
  // An absolute path: the panel reads the file, no icon theme involved.
  StatusNotifierState state{.icon = std::move(icon), .tooltip = content.tooltip, .label = content.title};
  StatusNotifierHandlers handlers{
      .activated = [this] { if (handlers_.tray_icon_activated) handlers_.tray_icon_activated(); },
      .menu_item = [this](std::string_view id) { if (handlers_.menu_item) handlers_.menu_item(id); },
  };
  auto item = export_status_notifier(bus_, kBundleId, std::move(state), content.menu, std::move(handlers));
  if (!item) {
    std::cerr << "velmora: " << item.error() << "\n";
    return;
  }
  tray_icon_ = std::move(*item);
}

std::expected<void, std::string> GtkShell::tray_set_menu(const std::vector<MenuItem>& menu) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, menu] {
    if (tray_icon_) set_status_notifier_menu(*tray_icon_, menu);
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_tooltip(const std::string& tooltip) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, tooltip] {
    if (tray_icon_) set_status_notifier_tooltip(*tray_icon_, tooltip);
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_title(const std::string& title) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, title] {
    if (tray_icon_) set_status_notifier_label(*tray_icon_, title);
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_mark(const std::optional<TrayMark>& mark) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  std::lock_guard lock(tray_mark_mutex_);
  if (mark == tray_mark_) return {};
  auto file = write_tray_icon(mark);
  if (!file) return std::unexpected(file.error());
  tray_mark_ = mark;
  fs::path old = std::exchange(tray_icon_file_, *file);
  on_main([this, icon = file->string(), old] {
    if (tray_icon_) set_status_notifier_icon(*tray_icon_, icon);
    // After the panel was told of the new one; a refresh of the same mark keeps its file.
    std::error_code ignored;
    if (old != icon) fs::remove(old, ignored);
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_visible(bool visible) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, visible] {
    if (tray_icon_) set_status_notifier_active(*tray_icon_, visible);
  });
  return {};
}

}  // namespace velmora
