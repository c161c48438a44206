/*
 * Finds a command by name in a fixed table, gives it the caller's JSON record and returns JSON or
 * one error string. A cmd_ wrapper reads its arguments through Args, calls a body here or in
 * another module, and converts the typed answer. Work sent through run_blocking comes back
 * wrapped: the outer error means the worker failed, while the value inside may itself hold an
 * error. Commands marked waits_for_main need a thread other than the main one. Activations claim
 * the busy flag in the app's state, which reading the active profile checks first.
 */
#include "commands.hpp"

#include <future>
#include <memory>
#include <optional>

#include "activation.hpp"
#include "dialogs.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "credential_install.hpp"
#include "key_files.hpp"
#include "guard_install.hpp"
#include "base/paths.hpp"
#include "base/pool.hpp"
#include "rules.hpp"
#include "ssh_agent.hpp"
#include "ssh_check.hpp"
#include "storage.hpp"
#include "transfer.hpp"
#include "runtime_settings.hpp"
#include "tray.hpp"
#include "update/update_channel.hpp"

namespace velmora {

// --- get_profiles, save_profiles ------------------------------------------------------

std::expected<std::vector<Profile>, std::string> get_profiles(App&) {
  auto list = run_blocking([] { return load_profiles(); });
  if (!list) return std::unexpected(list.error());
  // What run_blocking wrapped is load_profiles' own expected, so a store that could not be read
  // still leaves here as an error.
  return *list;
}

std::expected<void, std::string> save_profiles(App& app, std::vector<Profile> profiles) {
  // The worker answers the store's failure (the command's error) or the rule problems.
  auto outcome = run_blocking([list = std::move(profiles)]() -> std::expected<std::optional<std::string>, std::string> {
    auto report = save_profiles_with_rules(list);
    if (!report) return std::unexpected(report.error());
    return report->warnings.empty() ? std::nullopt : std::optional<std::string>(report->text());
  });
  // Three layers to unwrap: the outer error is the worker's, the next one the store's, and the
  // optional inside holds the text of the rule warnings. That text does not fail the command,
  // because the list is stored by then.
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome) return std::unexpected(outcome->error());
  if (**outcome) app.shell.emit("tray-toast", "Folder rules: " + ***outcome);
  (void)rebuild_tray(app);
  return {};
}

// --- get_active_profile, update_profile ------------------------------------------------

ActiveProfile get_active_profile(App& app) {
  // Looks at the flag without claiming it, so asking for the active profile cannot get an
  // activation refused.
  if (app.state.busy.load()) return active_profile_standby_busy();
  auto active = run_blocking([] { return detect_active_profile(); });
  return active ? *active : active_profile_standby_failed();
}

UpdateResult update_profile(App& app, UpdateProfileInput input) {
  // Between this claim and release_busy below there must be no other return: a flag left set would
  // have later activations refused and get_active_profile answering with the stand-by record.
  if (!try_acquire_busy(app.state)) return UpdateResult::failed("Another operation is in progress");
  // Copied out first, because input is moved into the worker and the folder rules message below
  // still needs the name.
  std::string name = input.name;
  auto ran = run_blocking([in = std::move(input)] { return activate_profile(in); });
  // Released before anything else happens: the tray rebuild below reads git again.
  release_busy(app.state);
  if (!ran) return UpdateResult::failed(ran.error());
  // The activation stands; a folder left committing as someone else must still be heard of.
  if (auto broken = rules_failure_text(name, ran->rules)) app.shell.emit("tray-toast", *broken);
  if (ran->written) (void)rebuild_tray(app);
  return ran->result;
}

// --- get_settings, save_settings --------------------------------------------------------

AppSettings get_settings(App&) { return load_settings(); }

// Stores first, applies second. A failure to store ends the command; a failure to apply travels
// inside a successful result, beside the settings that are now stored. The one-argument
// save_settings called here is another overload, not this function.
std::expected<SaveSettingsResult, std::string> save_settings(App& app, AppSettings settings) {
  if (auto saved = save_settings(settings); !saved) return std::unexpected(saved.error());
  // The tray, the window and the shortcut belong to the main thread: hand the work over
  // and wait for its report without ever blocking that thread ourselves.
  auto report = std::make_shared<std::promise<std::optional<std::string>>>();
  // A promise cannot be copied; held through a shared pointer, it lets the closure be copied and
  // live as long as the main loop needs it.
  auto answer = report->get_future();
  bool handed = app.shell.run_on_main([&app, report, copy = settings] {
    auto applied = apply_runtime_settings(app, copy);
    report->set_value(applied ? std::nullopt : std::optional<std::string>(applied.error()));
  });
  // Checked before get(): with no task to set the promise, and report still keeping it alive here,
  // the wait would never end. The settings are already stored when this error is returned.
  if (!handed) return std::unexpected("Could not apply settings: the main thread is not available");
  // The closure has its own copy, so settings can be moved into the result while the main thread
  // may still be applying that copy.
  return SaveSettingsResult{std::move(settings), answer.get()};
}

// --- restart_app ----------------------------------------------------------------------------

void restart_app(App& app) {
  // Only a visible window asks the next start to show itself: one hidden in the
  // background comes back hidden when the launch was a background one.
  if (app.shell.window_exists() && app.shell.window_visible().value_or(false)) request_show_on_next_launch();
  // Has to be set before restart(), which does not return on a real shell.
  QUIT_ALLOWED.store(true);
  app.shell.restart();
}

namespace {

// ---- argument reading -------------------------------------------------------------------

struct Args {
  // Both members refer to the caller's data, so an Args is good only for the length of the
  // dispatch call that built it.
  std::string_view command;
  const Json& record;

  // Points into the record, so a success never holds a null pointer. A key present with the value
  // null passes here and fails the type check later: for open_external_url, {} gives "command
  // open_external_url missing required key url", while {"url": null} gives "invalid args `url` for
  // command `open_external_url`: expected a string".
  std::expected<const Json*, std::string> get(const char* key) const {
    auto it = record.find(key);
    if (it == record.end()) return std::unexpected("command " + std::string(command) + " missing required key " + key);
    return &*it;
  }
  std::string invalid(const char* key, const std::string& why) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why;
  }
  // Checks the JSON type and nothing more: an empty string passes.
  std::expected<std::string, std::string> text(const char* key) const {
    auto v = get(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(invalid(key, "expected a string"));
    return (*v)->get<std::string>();
  }
  std::expected<std::vector<Profile>, std::string> profiles(const char* key) const {
    auto v = get(key);
    if (!v) return std::unexpected(v.error());
    auto list = profiles_from_json(**v);
    if (!list) return std::unexpected(invalid(key, list.error()));
    return list;
  }
};

// An empty optional becomes JSON null, which is what a default-made OrderedJson is, so a command
// that produced nothing stays distinct from one that failed.
template <typename T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? to_json(*value) : OrderedJson();
}

// ---- the commands -------------------------------------------------------------------------

using Result = std::expected<OrderedJson, std::string>;

Result cmd_get_profiles(App& app, const Args&) {
  auto list = get_profiles(app);
  if (!list) return std::unexpected(list.error());
  return to_json(*list);
}

Result cmd_save_profiles(App& app, const Args& args) {
  auto profiles = args.profiles("profiles");
  if (!profiles) return std::unexpected(profiles.error());
  if (auto saved = save_profiles(app, std::move(*profiles)); !saved) return std::unexpected(saved.error());
  return OrderedJson();
}

Result cmd_get_active_profile(App& app, const Args&) { return to_json(get_active_profile(app)); }

// An error here means a bad argument. An activation that was refused or failed is still an
// answered command: its UpdateResult goes out as JSON, and the caller has to look inside it.
Result cmd_update_profile(App& app, const Args& args) {
  auto v = args.get("profile");
  if (!v) return std::unexpected(v.error());
  auto input = update_input_from_json(**v);
  if (!input) return std::unexpected(args.invalid("profile", input.error()));
  return to_json(update_profile(app, std::move(*input)));
}

Result cmd_get_settings(App& app, const Args&) { return to_json(get_settings(app)); }

Result cmd_save_settings(App& app, const Args& args) {
  auto v = args.get("settings");
  if (!v) return std::unexpected(v.error());
  auto settings = settings_from_json(**v);
  if (!settings) return std::unexpected(args.invalid("settings", settings.error()));
  auto result = save_settings(app, std::move(*settings));
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

Result cmd_test_ssh_connection(App&, const Args& args) {
  auto key = args.text("sshKey");
  if (!key) return std::unexpected(key.error());
  auto host = args.text("host");
  if (!host) return std::unexpected(host.error());
  auto result = test_ssh_connection(std::move(*key), std::move(*host));
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

// The editor's pickers offer what the agent holds: keys no file on disk names.
Result cmd_list_agent_keys(App&, const Args&) {
  auto listing = run_blocking([] { return list_agent_keys(); });
  if (!listing) return std::unexpected(listing.error());
  return to_json(*listing);
}

// Key files the profiles name that are not there, by profile id (those with none left out):
// the stored list, or `profiles` (the editor's draft). The window says what each means.
Result cmd_get_key_problems(App&, const Args& args) {
  // The empty error is a placeholder; both branches below overwrite it.
  std::expected<std::vector<Profile>, std::string> list = std::unexpected(std::string());
  // The key's presence decides, not its content: an empty draft answers {} and a malformed one is
  // refused, and neither falls back to the stored list.
  if (args.record.contains("profiles")) {
    list = args.profiles("profiles");
  } else {
    auto stored = run_blocking([] { return load_profiles(); });
    list = stored ? *stored : std::unexpected(stored.error());
  }
  if (!list) return std::unexpected(list.error());
  OrderedJson out = OrderedJson::object();
  for (const auto& p : *list) {
    auto problems = key_file_problems(p);
    if (problems.empty()) continue;
    // Starts a new array for this id, so if two profiles shared one, the later with problems would
    // replace the earlier. The reference stays valid because nothing is added to out while mine is
    // being filled.
    OrderedJson& mine = out[p.id] = OrderedJson::array();
    for (const auto& k : problems) mine.push_back({{"field", k.field}, {"path", k.path}, {"text", k.text}});
  }
  return out;
}

Result cmd_export_profiles(App& app, const Args& args) {
  auto profiles = args.profiles("profiles");
  if (!profiles) return std::unexpected(profiles.error());
  auto result = export_profiles(app, std::move(*profiles));
  if (!result) return std::unexpected(result.error());
  return optional_json(*result);
}

Result cmd_import_profiles_file(App& app, const Args&) {
  auto result = import_profiles_file(app);
  if (!result) return std::unexpected(result.error());
  return optional_json(*result);
}

Result cmd_select_directory(App& app, const Args&) {
  auto chosen = select_directory(app);
  // No choice goes out as null, not as an error.
  return chosen ? OrderedJson(*chosen) : OrderedJson();
}

Result cmd_select_ssh_key_file(App& app, const Args&) {
  auto chosen = select_ssh_key_file(app);
  return chosen ? OrderedJson(*chosen) : OrderedJson();
}

Result cmd_fetch_update_channel(App&, const Args& args) {
  auto url = args.text("url");
  if (!url) return std::unexpected(url.error());
  auto channel = fetch_update_channel(std::move(*url));
  if (!channel) return std::unexpected(channel.error());
  return OrderedJson(*channel);
}

Result cmd_open_external_url(App&, const Args& args) {
  auto url = args.text("url");
  if (!url) return std::unexpected(url.error());
  if (auto opened = open_external_url(std::move(*url)); !opened) return std::unexpected(opened.error());
  return OrderedJson();
}

// With "refusal": what switching it on would answer, so the window can say it beforehand.
OrderedJson guard_json(const GuardState& state) {
  OrderedJson j = to_json(state);
  auto velmora = velmora_command();
  // install_refusal needs a path to judge. When the command cannot be found, the bare name stands
  // in, so the other grounds for refusal can still be reported.
  auto refused = install_refusal(state, velmora ? *velmora : std::filesystem::path("velmora"));
  j["refusal"] = refused ? OrderedJson(*refused) : OrderedJson();
  return j;
}

Result cmd_get_commit_guard(App&, const Args&) {
  auto state = run_blocking([] { return guard_state(); });
  if (!state) return std::unexpected(state.error());
  if (!*state) return std::unexpected(state->error());
  return guard_json(**state);
}

Result cmd_set_commit_guard(App&, const Args& args) {
  auto v = args.get("enabled");
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(args.invalid("enabled", "expected a boolean"));
  bool enabled = (*v)->get<bool>();
  // The return type is spelled out because the branches return different types, which must all
  // convert to this one.
  auto state = run_blocking([enabled]() -> std::expected<GuardState, std::string> {
    // Switching off comes before the search for the velmora command, so the guard can be removed
    // even when that command cannot be found.
    if (!enabled) return uninstall_guard();
    auto velmora = velmora_command();
    if (!velmora) return std::unexpected("Cannot find the velmora command this program belongs to");
    return install_guard(false, *velmora);
  });
  if (!state) return std::unexpected(state.error());
  if (!*state) return std::unexpected(state->error());
  // Answers with the state after the change, in the same shape as get_commit_guard, so the caller
  // need not ask again.
  return guard_json(**state);
}

// With "refusal": why it cannot be turned on (no gh, a read-only configuration), or null.
OrderedJson credential_json(const CredentialHelperState& state) {
  OrderedJson j = to_json(state);
  auto refused = credential_install_refusal();
  j["refusal"] = refused ? OrderedJson(*refused) : OrderedJson();
  return j;
}

Result cmd_get_credential_helper(App&, const Args&) {
  // The JSON is built inside the worker, so credential_install_refusal runs there as well and not
  // on the command's own thread.
  auto state = run_blocking([]() -> std::expected<OrderedJson, std::string> {
    auto s = credential_helper_state();
    if (!s) return std::unexpected(s.error());
    return credential_json(*s);
  });
  if (!state) return std::unexpected(state.error());
  if (!*state) return std::unexpected(state->error());
  return **state;
}

Result cmd_set_credential_helper(App&, const Args& args) {
  auto v = args.get("enabled");
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(args.invalid("enabled", "expected a boolean"));
  bool enabled = (*v)->get<bool>();
  auto state = run_blocking([enabled]() -> std::expected<OrderedJson, std::string> {
    // A placeholder, as both branches assign s or return. Switching off again works without
    // finding the velmora command.
    std::expected<CredentialHelperState, std::string> s = std::unexpected(std::string());
    if (!enabled) {
      s = uninstall_credential_helper();
    } else {
      auto velmora = velmora_command();
      if (!velmora) return std::unexpected("Cannot find the velmora command this program belongs to");
      s = install_credential_helper(*velmora);
    }
    if (!s) return std::unexpected(s.error());
    return credential_json(*s);
  });
  if (!state) return std::unexpected(state.error());
  if (!*state) return std::unexpected(state->error());
  return **state;
}

Result cmd_restart_app(App& app, const Args&) {
  restart_app(app);
  // A real shell never gets here: the process has been replaced.
  return OrderedJson();
}

// One row of the table. The shared signature lets wrappers be held as plain function pointers; run
// may count on the record being a JSON object, since dispatch checks that first.
struct Command {
  const char* name;
  Result (*run)(App&, const Args&);
  // Hands work to the main loop and waits for it (a native dialog, the runtime settings,
  // the restart): never run on the main thread itself.
  bool waits_for_main = false;
};

// A command can be reached only through a row here. A row without a third value gets false, so a
// new command that waits for the main loop has to say true, or a caller on the main thread may run
// it there and wait for itself. Names must be unique: waits_for_main_loop takes the first match,
// dispatch the last.
constexpr Command kCommands[] = {
    {"get_profiles", cmd_get_profiles},
    {"save_profiles", cmd_save_profiles},
    {"get_active_profile", cmd_get_active_profile},
    {"update_profile", cmd_update_profile},
    {"get_settings", cmd_get_settings},
    {"save_settings", cmd_save_settings, true},
    {"test_ssh_connection", cmd_test_ssh_connection},
    {"export_profiles", cmd_export_profiles, true},
    {"import_profiles_file", cmd_import_profiles_file, true},
    {"select_directory", cmd_select_directory, true},
    {"select_ssh_key_file", cmd_select_ssh_key_file, true},
    {"fetch_update_channel", cmd_fetch_update_channel},
    {"open_external_url", cmd_open_external_url},
    {"restart_app", cmd_restart_app, true},
    // The commit guard, beyond the window's fourteen: its real state is git's.
    {"get_commit_guard", cmd_get_commit_guard},
    {"set_commit_guard", cmd_set_commit_guard},
    // velmora credential, the same way: on and off in git's configuration.
    {"get_credential_helper", cmd_get_credential_helper},
    {"set_credential_helper", cmd_set_credential_helper},
    // What the SSH agent holds, for the editor's key pickers.
    {"list_agent_keys", cmd_list_agent_keys},
    // Missing key files, for the rows, the editor and the preview to say.
    {"get_key_problems", cmd_get_key_problems},
};

}  // namespace

bool waits_for_main_loop(std::string_view command) {
  for (const auto& c : kCommands)
    if (command == c.name) return c.waits_for_main;
  // An unknown name needs no thread of its own, since dispatch answers it with an error before
  // running anything.
  return false;
}

std::expected<OrderedJson, std::string> dispatch(App& app, std::string_view command, const Json& args) {
  const Command* found = nullptr;
  for (const auto& c : kCommands)
    if (command == c.name) found = &c;
  if (!found) return std::unexpected("unknown command " + std::string(command));
  // Holds for commands without arguments too: get_settings must be sent {}, and null is refused.
  // The name is checked earlier, so an unknown command with a bad record is reported as unknown.
  if (!args.is_object()) return std::unexpected("command " + std::string(command) + " expects a record of named arguments");
  try {
    // The temporary Args lives until run returns, which is long enough because the wrappers answer
    // with values of their own.
    return found->run(app, Args{command, args});
  } catch (const std::exception& e) {
    // Nothing should throw here; if something does, the page still gets an answer.
    return std::unexpected("Worker failed: " + std::string(e.what()));
  }
}

// The task keeps its own command and args, so the string_view that dispatch gets stays valid while
// it runs. The app is held by reference and has to outlive the task.
void dispatch_async(App& app, std::string command, Json args, std::function<void(std::expected<OrderedJson, std::string>)> done) {
  bool started = command_pool().submit([&app, command = std::move(command), args = std::move(args), done]() {
    done(dispatch(app, command, args));
  });
  // done was copied into the task, not moved, so it can still be called here. In this one case it
  // runs on the caller's thread instead of the pool's.
  if (!started) done(std::unexpected("Worker failed: could not start a worker thread"));
}

}  // namespace velmora
