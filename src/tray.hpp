// The window, the Dock icon, the global shortcut and the menu-bar icon with its quick
// switch. Window and tray calls never report failures to the user: the shell's answers
// are ignored except where a caller collects them.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "models.hpp"
#include "settings.hpp"
#include "platform.hpp"

namespace velmora {

// Reloads the page when its root element is missing (a page that failed to start).
inline constexpr std::string_view kReloadBlankPage = "if (!document.querySelector('.app')) { location.reload(); }";

// Window side. Any thread: window calls from elsewhere are requests to the event loop.
void show_main_window(App& app);
// Also drops the Dock icon while background running is in force.
void hide_main_window(App& app);
// trayEnabled and runInBackground, the tray icon exists (hidden or not), and the desktop
// has a tray host to show it.
bool runs_in_background(App& app);
// Accessory only when background running is in force and the window is known hidden.
void apply_background_policy(App& app, const AppSettings& settings);
// Login item, tray, shortcut, in that order; every problem is collected and joined with
// " · ". A bad shortcut never stops the other two, and leaves no shortcut registered.
std::expected<void, std::string> apply_runtime_settings(App& app, const AppSettings& settings);
void handle_shortcut_event(App& app, KeyState state);
// True: let the window close (and with it the application): unless the application runs
// in the background, with its icon really on the desktop.
bool on_close_requested(App& app);
void on_reopen(App& app);
void on_second_launch(App& app);
// Another program of the user activated a profile: the page hears "profile-activated" and
// the tray is rebuilt, as after an activation from the tray. Main thread; returns at once.
void on_activated_elsewhere(App& app, std::string profile_name);
// A tray host came or went (a panel started after us, or one that quit): the page hears
// "tray-host" and asks again whether closing the window would end the application.
void on_tray_host_changed(App& app);

// Menu side.
std::string tray_tooltip(const Profile* matched);
// The text beside the icon, "" for none. `matched` points into `profiles`.
std::string tray_title(const std::vector<Profile>& profiles, const Profile* matched, bool show_in_menu_bar);
std::vector<MenuItem> tray_menu(const std::vector<Profile>& profiles, std::optional<std::string_view> matched_id);
// Creates the icon "main-tray" or refreshes it from the stored profiles, the settings and
// the global identity. The error is the shell's own text.
std::expected<void, std::string> rebuild_tray(App& app);
// How a click ended, for a caller that must report it (`velmora tray-click`): an item that
// does not exist, or an activation that failed or left a folder committing as someone
// else, is an error.
using TrayOutcome = std::function<void(std::expected<void, std::string>)>;
// Main thread. `done`, when given, is called once, on any thread.
void on_tray_menu_event(App& app, std::string_view id, TrayOutcome done = {});
void on_tray_icon_activated(App& app);
// The quick switch's slow part, on the blocking pool with AppState.busy already taken;
// releases it whatever happens.
void activate_profile_by_id(App& app, UpdateProfileInput input, std::string name, TrayOutcome done = {});

}  // namespace velmora
