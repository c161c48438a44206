// The application's own settings in "settings.json" beside the profile list, the
// one-shot "show-on-next-launch" marker, and the login item that "launchAtLogin" asks
// for. Nothing is cached: every reader loads the file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models.hpp"

namespace velmora {

struct App;

enum class ThemeMode { Light, Dark, System };

std::string default_shortcut();

struct AppSettings {
  ThemeMode theme = ThemeMode::System;
  bool launch_at_login = false;
  bool tray_enabled = true;
  bool run_in_background = true;
  std::string global_shortcut = default_shortcut();  // empty: none; kept untrimmed
  bool show_profile_in_menu_bar = false;

  bool operator==(const AppSettings&) const = default;
};

// The answer of the save command; `warning` collects what applying the settings raised.
struct SaveSettingsResult {
  AppSettings settings;
  std::optional<std::string> warning;

  bool operator==(const SaveSettingsResult&) const = default;
};

// Missing keys take their defaults and unknown keys are ignored; a value of the wrong
// type or an unknown theme makes the whole record invalid.
std::expected<AppSettings, std::string> settings_from_json(const Json& value);
OrderedJson to_json(const AppSettings& settings);
OrderedJson to_json(const SaveSettingsResult& result);

std::expected<std::filesystem::path, std::string> settings_path();
// Never fails: anything wrong with the file gives defaults.
AppSettings load_settings();
// Refuses a shortcut the hot-key parser refuses; the text is stored as received.
std::expected<void, std::string> save_settings(const AppSettings& settings);

// Asks the next start to show the window. Failures are ignored.
void request_show_on_next_launch();
// True once per request: the marker is removed by the call that finds it.
bool take_show_on_next_launch();

// Launch at login. On macOS the application writes its own login agent,
// ~/Library/LaunchAgents/com.tarnwick.velmora.plist, which opens the bundle with
// "--background"; outside an ".app" bundle (a development build, Linux) the platform's
// own autostart facility is used instead.

// Where the login item looks: the user's home and the running executable (nothing when
// unknown). Tests pass their own.
struct LoginItemPaths {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> executable;
};
LoginItemPaths login_item_paths();

// The bundle of an executable at <bundle>.app/Contents/MacOS/<name>.
std::optional<std::filesystem::path> app_bundle_path(const std::filesystem::path& executable);
// The agent's property list for a bundle (escaped here).
std::string launch_agent_plist(std::string_view bundle_path);

std::expected<void, std::string> apply_autostart(App& app, bool enabled);
std::expected<void, std::string> apply_autostart(App& app, bool enabled, const LoginItemPaths& paths);
// Unregisters one agent file and deletes it; every failure is ignored.
void unload_and_remove(const std::filesystem::path& path);

}  // namespace velmora
