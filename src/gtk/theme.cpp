// Light and dark: the desktop's preference (settings portal, GTK settings, GTK_THEME),
// the application's and the window's appearance, and GTK's theme that WebKit follows.
#include <gtk/gtk.h>

#include "gtk/shell.hpp"

namespace velmora {

namespace {

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// The desktop's colour-scheme preference from the settings portal: true dark, false light,
// nothing when there is no portal or it states no preference.
std::optional<bool> portal_prefers_dark(GDBusConnection* bus) {
  if (!bus) return std::nullopt;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (!reply) return std::nullopt;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Older portals wrap the value once more.
  while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  guint32 scheme = g_variant_get_uint32(value);
  if (scheme == 1) return true;
  if (scheme == 2) return false;
  return std::nullopt;
}

}  // namespace

struct GtkShell::ThemeCallbacks {
  static void portal_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer self) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0 &&
        g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
      auto* shell = static_cast<GtkShell*>(self);
      shell->system_dark_ = g_variant_get_uint32(value) == 1;
      shell->apply_theme();
    }
  }
};

void GtkShell::watch_system_theme() {
  read_system_dark();
  if (bus_) {
    g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                       "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, ThemeCallbacks::portal_setting_changed, this,
                                       nullptr);
  }
}

bool GtkShell::effective_dark() const {
  // The window follows the application unless told otherwise, which follows the desktop.
  if (auto w = window_appearance_.load(); w != Appearance::System) return w == Appearance::Dark;
  if (auto a = app_appearance_.load(); a != Appearance::System) return a == Appearance::Dark;
  return system_dark_;
}

void GtkShell::apply_theme() {
  // GTK 3 themes the whole application at once, and WebKit takes prefers-color-scheme from
  // the same settings; with one window that is the window's appearance too. A theme that is
  // dark by name ("Adwaita-dark") stays dark whatever prefer-dark says, so light uses its
  // base theme.
  on_main([this] {
    bool dark = effective_dark();
    std::string theme = theme_name_;
    if (!dark && ends_with_ci(theme, "-dark")) theme.resize(theme.size() - 5);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    if (!theme.empty()) g_object_set(gtk_settings_get_default(), "gtk-theme-name", theme.c_str(), nullptr);
  });
}

void GtkShell::read_system_dark() {
  // Before we ever set prefer-dark ourselves: now it still says what the user configured.
  GtkSettings* settings = gtk_settings_get_default();
  if (!options_.desktop_theme.empty()) {
    // GTK_THEME="Name:variant", lifted out of the environment at start.
    auto colon = options_.desktop_theme.find(':');
    g_object_set(settings, "gtk-theme-name", options_.desktop_theme.substr(0, colon).c_str(), nullptr);
  }
  gboolean prefer_dark = FALSE;
  g_autofree gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  theme_name_ = theme ? theme : "";
  bool dark = prefer_dark || ends_with_ci(theme_name_, "-dark") || ends_with_ci(options_.desktop_theme, ":dark");
  if (auto portal = portal_prefers_dark(bus_)) dark = *portal;
  system_dark_ = dark;
}

void GtkShell::set_window_appearance(Appearance a) {
  window_appearance_ = a;
  apply_theme();
}

void GtkShell::set_app_appearance(Appearance a) {
  app_appearance_ = a;
  apply_theme();
}

std::optional<Appearance> GtkShell::window_appearance() {
  if (!window_built_) return std::nullopt;
  return effective_dark() ? Appearance::Dark : Appearance::Light;
}

}  // namespace velmora
