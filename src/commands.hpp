// The commands the page calls (the window's fourteen, the commit guard's two, and the
// agent's keys for the editor's pickers): the dispatcher that checks names and arguments,
// and the bodies of the commands that are not a module of their own. Each runs on its own command task: blocking work goes to the blocking
// pool, native dialogs are awaited there, and every failure is the one message the user sees.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "models.hpp"
#include "settings.hpp"

namespace velmora {

// Runs one command by name with its JSON record of named arguments. Refuses unknown
// commands and missing or malformed arguments before the command runs.
std::expected<OrderedJson, std::string> dispatch(App& app, std::string_view command, const Json& args);

// Whether the command hands work to the main loop and waits for it: only those need a
// thread of their own when the caller is the main thread. False for unknown names.
bool waits_for_main_loop(std::string_view command);

// The same, as its own task on the command pool; `done` is called there.
void dispatch_async(App& app, std::string command, Json args,
                    std::function<void(std::expected<OrderedJson, std::string>)> done);

// --- get_profiles, save_profiles ---

std::expected<std::vector<Profile>, std::string> get_profiles(App& app);
// Stores the list, then brings the folder rules in step with it: a rule problem becomes a
// "tray-toast", never the command's error.
std::expected<void, std::string> save_profiles(App& app, std::vector<Profile> profiles);

// --- get_active_profile, update_profile ---

// While an activation runs: the stand-by record at once, git untouched.
ActiveProfile get_active_profile(App& app);
// One activation at a time: refused at once while another runs.
UpdateResult update_profile(App& app, UpdateProfileInput input);

// --- get_settings, save_settings ---

AppSettings get_settings(App& app);
std::expected<SaveSettingsResult, std::string> save_settings(App& app, AppSettings settings);

// --- restart_app ---

// Never answers on a real shell: the process is replaced.
void restart_app(App& app);

}  // namespace velmora
