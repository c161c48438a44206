// The menu-bar (tray) icon: its menu, tooltip and title from the stored profiles and the
// global identity, and the quick switch its menu offers. Tray calls never report failures
// to the user: the shell's answers are ignored except where a caller collects them.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "models.hpp"
#include "platform.hpp"

namespace velmora {

// Another program of the user activated a profile: the page hears "profile-activated" and
// the tray is rebuilt, as after an activation from the tray. Main thread; returns at once.
void on_activated_elsewhere(App& app, std::string profile_name);

std::string tray_tooltip(const Profile* matched);
// The icon's mark for the active profile: the first character of its name, on a colour that
// follows its id, so two profiles of one initial usually differ. Nothing without a match.
std::optional<TrayMark> tray_mark(const Profile* matched);
// The text beside the icon, "" for none. `matched` points into `profiles`.
std::string tray_title(const std::vector<Profile>& profiles, const Profile* matched, bool show_in_menu_bar);
// As many profiles as a menu shows before it runs off a small screen.
inline constexpr size_t kTrayMenuProfiles = 15;
// The profiles the menu lists, in its order: every one as stored when they fit; else the
// active one, then the most recently used (`recent_ids`, newest first), then the rest as
// stored, `limit` in all. A list that fits keeps the user's order, so no row moves under
// a hand that knows where it is.
std::vector<const Profile*> tray_menu_profiles(const std::vector<Profile>& profiles,
                                               std::optional<std::string_view> matched_id,
                                               const std::vector<std::string>& recent_ids,
                                               size_t limit = kTrayMenuProfiles);
// The rows the menu leaves out are reached through "More…", which opens the quick switcher.
std::vector<MenuItem> tray_menu(const std::vector<Profile>& profiles, std::optional<std::string_view> matched_id,
                                const std::vector<std::string>& recent_ids = {});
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
