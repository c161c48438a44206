#include "lib.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <span>
#include <thread>

#include "commands.hpp"
#include "macos.hpp"
#include "migrate.hpp"
#include "pool.hpp"
#include "settings.hpp"
#include "shell/devserver.hpp"
#include "shell/gtk.hpp"
#include "shell/headless.hpp"
#include "storage.hpp"
#include "tray.hpp"

namespace velmora {

namespace {

// ---- argument reading -------------------------------------------------------------------

struct Args {
  std::string_view command;
  const Json& record;

  std::expected<const Json*, std::string> get(const char* key) const {
    auto it = record.find(key);
    if (it == record.end()) return std::unexpected("command " + std::string(command) + " missing required key " + key);
    return &*it;
  }
  std::string invalid(const char* key, const std::string& why) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why;
  }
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

Result cmd_restart_app(App& app, const Args&) {
  restart_app(app);
  // A real shell never gets here: the process has been replaced.
  return OrderedJson();
}

struct Command {
  const char* name;
  Result (*run)(App&, const Args&);
};

constexpr Command kCommands[] = {
    {"get_profiles", cmd_get_profiles},
    {"save_profiles", cmd_save_profiles},
    {"get_active_profile", cmd_get_active_profile},
    {"update_profile", cmd_update_profile},
    {"get_settings", cmd_get_settings},
    {"save_settings", cmd_save_settings},
    {"test_ssh_connection", cmd_test_ssh_connection},
    {"export_profiles", cmd_export_profiles},
    {"import_profiles_file", cmd_import_profiles_file},
    {"select_directory", cmd_select_directory},
    {"select_ssh_key_file", cmd_select_ssh_key_file},
    {"fetch_update_channel", cmd_fetch_update_channel},
    {"open_external_url", cmd_open_external_url},
    {"restart_app", cmd_restart_app},
};

}  // namespace

std::expected<OrderedJson, std::string> dispatch(App& app, std::string_view command, const Json& args) {
  const Command* found = nullptr;
  for (const auto& c : kCommands)
    if (command == c.name) found = &c;
  if (!found) return std::unexpected("unknown command " + std::string(command));
  if (!args.is_object()) return std::unexpected("command " + std::string(command) + " expects a record of named arguments");
  try {
    return found->run(app, Args{command, args});
  } catch (const std::exception& e) {
    // Nothing should throw here; if something does, the page still gets an answer.
    return std::unexpected("Worker failed: " + std::string(e.what()));
  }
}

void dispatch_async(App& app, std::string command, Json args, std::function<void(std::expected<OrderedJson, std::string>)> done) {
  bool started = command_pool().submit([&app, command = std::move(command), args = std::move(args), done]() {
    done(dispatch(app, command, args));
  });
  if (!started) done(std::unexpected("Worker failed: could not start a worker thread"));
}

// ---- start-up ---------------------------------------------------------------------------

void startup(App& app, std::span<const std::string> args) {
  if (auto m = migrate_from_electron_if_needed(); !m) std::cerr << "Migration warning: " << m.error() << "\n";
  if (auto e = ensure_initial_profile(); !e) std::cerr << "Initial profile warning: " << e.error() << "\n";
  AppSettings settings = load_settings();
  bool show_marker = take_show_on_next_launch();
  bool background_arg = std::ranges::find(args, std::string("--background")) != args.end();
  bool start_hidden = background_arg && settings.tray_enabled && settings.run_in_background && !show_marker;

  Appearance theme = settings.theme == ThemeMode::Light  ? Appearance::Light
                     : settings.theme == ThemeMode::Dark ? Appearance::Dark
                                                         : Appearance::System;
  app.shell.set_app_appearance(theme);
  if (app.shell.window_exists()) {
    app.shell.set_window_appearance(theme);
    Appearance effective = theme;
    if (theme == Appearance::System) effective = app.shell.window_appearance().value_or(Appearance::Light);
    app.shell.set_background_color(effective == Appearance::Dark ? Rgb{14, 17, 23} : Rgb{238, 241, 244});
    app.shell.show_window();
    if (start_hidden) app.shell.hide_window();
    else app.shell.focus_window();
  }
  if (auto applied = apply_runtime_settings(app, settings); !applied)
    std::cerr << "Runtime settings warning: " << applied.error() << "\n";
  if (start_hidden) apply_background_policy(app, settings);
  install_quit_guard(app);
}

// ---- the headless front end ---------------------------------------------------------------

namespace {

constexpr const char* kUsage =
    "usage: velmora invoke [OPTIONS] COMMAND [ARGS_JSON]\n"
    "       velmora tray-click [OPTIONS] ITEM_ID\n"
    "options: --startup  --dialog PATH  --dialog-cancel  --trace\n";

int usage_error(const std::string& message) {
  std::cerr << "velmora: " << message << "\n" << kUsage;
  return 2;
}

struct HeadlessRun {
  bool startup = false;
  bool trace = false;
  std::vector<DialogAnswer> dialogs;
  std::vector<std::string> positional;
};

std::expected<HeadlessRun, std::string> parse_headless(std::span<char*> argv) {
  HeadlessRun run;
  for (size_t i = 0; i < argv.size(); ++i) {
    std::string_view a = argv[i];
    if (!run.positional.empty()) {
      run.positional.emplace_back(a);
    } else if (a == "--startup") {
      run.startup = true;
    } else if (a == "--trace") {
      run.trace = true;
    } else if (a == "--dialog-cancel") {
      run.dialogs.emplace_back(std::nullopt);
    } else if (a == "--dialog") {
      if (++i == argv.size()) return std::unexpected("--dialog needs a PATH");
      run.dialogs.emplace_back(std::filesystem::path(argv[i]));
    } else if (a.starts_with("--")) {
      return std::unexpected("unknown option " + std::string(a));
    } else {
      run.positional.emplace_back(a);
    }
  }
  return run;
}

int run_headless(bool tray_click, std::span<char*> rest, std::span<const std::string> all_args) {
  auto parsed = parse_headless(rest);
  if (!parsed) return usage_error(parsed.error());
  auto& opts = *parsed;
  size_t max_positional = tray_click ? 1 : 2;
  if (opts.positional.empty() || opts.positional.size() > max_positional)
    return usage_error(tray_click ? "expected one ITEM_ID" : "expected COMMAND [ARGS_JSON]");

  Json args = Json::object();
  if (!tray_click && opts.positional.size() == 2) {
    auto json = parse_json(opts.positional[1]);
    if (!json || !json->is_object()) return usage_error("ARGS_JSON must be a JSON object");
    args = std::move(*json);
  }

  std::mutex out_mutex;
  auto print = [&out_mutex](const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line << '\n' << std::flush;
  };
  HeadlessShell shell(print, opts.trace);
  for (auto& d : opts.dialogs) shell.queue_dialog_answer(std::move(d));
  AppState state;
  App app{shell, state};

  if (opts.startup) startup(app, all_args);

  if (tray_click) {
    on_tray_menu_event(app, opts.positional[0]);
    std::atomic<bool> settled = false;
    std::thread([&] {
      blocking_pool().wait_idle();
      settled = true;
    }).detach();
    shell.pump_until([&] { return settled.load(); });
    print(R"({"ok":null})");
    return 0;
  }

  std::optional<std::expected<OrderedJson, std::string>> answer;
  std::mutex answer_mutex;
  dispatch_async(app, opts.positional[0], std::move(args), [&](std::expected<OrderedJson, std::string> r) {
    std::lock_guard lock(answer_mutex);
    answer = std::move(r);
  });
  shell.pump_until([&] {
    std::lock_guard lock(answer_mutex);
    return answer.has_value();
  });
  std::lock_guard lock(answer_mutex);
  if (*answer) {
    OrderedJson line = OrderedJson::object();
    line["ok"] = **answer;
    print(dump_compact(line));
    return 0;
  }
  OrderedJson line = OrderedJson::object();
  line["error"] = answer->error();
  print(dump_compact(line));
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  std::span<char*> all(argv, static_cast<size_t>(argc));
  std::vector<std::string> args(all.begin(), all.end());
  if (argc >= 2 && std::strcmp(argv[1], "invoke") == 0) return run_headless(false, all.subspan(2), args);
  if (argc >= 2 && std::strcmp(argv[1], "tray-click") == 0) return run_headless(true, all.subspan(2), args);
  if (argc >= 2 && std::strcmp(argv[1], "--dev-server") == 0) return run_dev_server(argc, argv);

  // The desktop shell is linked into the executable only; test programs go without it.
  if (run_desktop) return run_desktop(argc, argv);
  std::cerr << "velmora: this program was built without the desktop window; use `velmora invoke`\n";
  return 1;
}

}  // namespace velmora
