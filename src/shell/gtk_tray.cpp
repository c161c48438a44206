// The tray icon "main-tray": an AppIndicator (StatusNotifierItem) with the core's menu.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "atomic_write.hpp"
#include "paths.hpp"
#include "shell/gtk.hpp"
#include "shell/icons.hpp"
#include "shell/single_instance.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTrayIconName = "velmora-tray";

}  // namespace

struct GtkShell::TrayCallbacks {
  static void menu_item_activated(GtkMenuItem* item, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
      // The core decides the check marks; undo the toggle GTK just made.
      g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(menu_item_activated), self);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                     GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "velmora-checked")));
      g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(menu_item_activated), self);
    }
    if (std::exchange(shell->secondary_pending_, false)) {
      if (shell->handlers_.tray_icon_activated) shell->handlers_.tray_icon_activated();
      return;
    }
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velmora-id"));
    if (id && shell->handlers_.menu_item) shell->handlers_.menu_item(id);
  }

  static void host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    static_cast<GtkShell*>(self)->tray_host_ = true;
  }
  static void host_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<GtkShell*>(self)->tray_host_ = false;
  }

  // The indicator's secondary activation (middle click) arrives as a mnemonic activation
  // of its target item, which a click on the item in the menu never is.
  static void secondary_activated(GtkMenuItem*, gpointer self) {
    static_cast<GtkShell*>(self)->secondary_pending_ = true;
  }
};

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
      if (!indicator_) return;
      apply_menu(content.menu);
      app_indicator_set_title(indicator_.get(), content.tooltip.c_str());
      app_indicator_set_label(indicator_.get(), content.title.c_str(), content.title.c_str());
      app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    });
    return {};
  }
  // StatusNotifierItem lives on the session bus; without one there is nowhere to show it.
  if (!bus_) return std::unexpected("no D-Bus session bus, which the tray icon needs");
  // The icon is a file the tray host reads; it lives with the instance's socket.
  auto dir = instance_dir();
  if (!dir) return std::unexpected("no folder for the tray icon: " + dir.error());
  auto png = tray_icon_png();
  fs::path file = *dir / (std::string(kTrayIconName) + ".png");
  if (auto written = write_atomic(file, std::string(png.begin(), png.end())); !written)
    return std::unexpected(written.error());
  tray_exists_ = true;
  on_main([this, content, icon = file.string()] { create_indicator(content, icon); });
  return {};
}

void GtkShell::create_indicator(const TrayContent& content, const std::string& icon) {
  // An absolute icon path rather than a theme path: the indicator library's fallback icon
  // reads past the end of the search path list when it is given one.
  indicator_.reset(app_indicator_new(kBundleId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  apply_menu(content.menu);
  app_indicator_set_title(indicator_.get(), content.tooltip.c_str());
  app_indicator_set_label(indicator_.get(), content.title.c_str(), content.title.c_str());
}

void GtkShell::apply_menu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* secondary = nullptr;
  for (const auto& m : items) {
    GtkWidget* item = nullptr;
    switch (m.kind) {
      case MenuItem::Kind::Separator: item = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Text: item = gtk_menu_item_new_with_label(m.label.c_str()); break;
      case MenuItem::Kind::Check:
        item = gtk_check_menu_item_new_with_label(m.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), m.checked);
        g_object_set_data(G_OBJECT(item), "velmora-checked", GINT_TO_POINTER(m.checked ? 1 : 0));
        break;
    }
    if (m.kind != MenuItem::Kind::Separator) {
      gtk_widget_set_sensitive(item, m.enabled);
      g_object_set_data_full(G_OBJECT(item), "velmora-id", g_strdup(m.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(TrayCallbacks::menu_item_activated), this);
      // StatusNotifierItem has no double click; its secondary activation (middle click)
      // goes to a visible item of the menu: the first enabled text item.
      if (!secondary && m.kind == MenuItem::Kind::Text && m.enabled) secondary = item;
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  if (secondary) g_signal_connect(secondary, "activate-item", G_CALLBACK(TrayCallbacks::secondary_activated), this);
  // Let go of the old target before its menu (and with it the target) is destroyed.
  app_indicator_set_secondary_activate_target(indicator_.get(), nullptr);
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));  // the indicator takes the floating menu
  app_indicator_set_secondary_activate_target(indicator_.get(), secondary);
}

std::expected<void, std::string> GtkShell::tray_set_menu(const std::vector<MenuItem>& menu) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, menu] {
    if (indicator_) apply_menu(menu);
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_tooltip(const std::string& tooltip) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, tooltip] {
    if (indicator_) app_indicator_set_title(indicator_.get(), tooltip.c_str());
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_title(const std::string& title) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, title] {
    if (indicator_) app_indicator_set_label(indicator_.get(), title.c_str(), title.c_str());
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_visible(bool visible) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, visible] {
    if (indicator_)
      app_indicator_set_status(indicator_.get(), visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  });
  return {};
}

}  // namespace velmora
