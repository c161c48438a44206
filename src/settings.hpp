// The application's own settings in "settings.json" beside the profile list, and the
// one-shot "show-on-next-launch" marker. Nothing is cached: every reader loads the file.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "models.hpp"

namespace velmora {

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

}  // namespace velmora
