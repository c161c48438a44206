#include "tray.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "activation.hpp"
#include "base/pool.hpp"
#include "base/utf8.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "settings.hpp"
#include "storage.hpp"
#include "window_policy.hpp"

namespace velmora {

namespace {

void toast(App& app, const std::string& text) { app.shell.emit("tray-toast", text); }

}  // namespace

void on_activated_elsewhere(App& app, std::string profile_name) {
  app.shell.emit("profile-activated", profile_name);
  // The rebuild reads git and the files: not on the main thread.
  if (!blocking_pool().submit([app]() mutable { (void)rebuild_tray(app); })) (void)rebuild_tray(app);
}

std::string tray_tooltip(const Profile* matched) {
  if (!matched) return "Velmora — switch Git identity";
  return "Velmora: " + std::string(trim(matched->name)) + " <" + std::string(trim(matched->email)) + ">";
}

std::string tray_title(const std::vector<Profile>& profiles, const Profile* matched, bool show_in_menu_bar) {
  if (!show_in_menu_bar || !matched) return "";
  std::string_view name = trim(matched->name);
  bool ambiguous = std::ranges::any_of(profiles, [&](const Profile& p) { return &p != matched && trim(p.name) == name; });
  std::string text(ambiguous ? trim(matched->email) : name);
  // 28 characters fit; longer ones are cut to 27 and an ellipsis.
  if (utf8_prefix_bytes(text, 28)) text = std::string(utf8_first_chars(text, 27)) + "…";
  return text;
}

std::vector<MenuItem> tray_menu(const std::vector<Profile>& profiles, std::optional<std::string_view> matched_id) {
  const MenuItem separator{.kind = MenuItem::Kind::Separator};
  std::vector<MenuItem> menu{
      {.kind = MenuItem::Kind::Text, .id = "tray-header", .label = "Switch Git Profile", .enabled = false},
      separator,
      {.kind = MenuItem::Kind::Text, .id = "tray-show", .label = "Open Velmora"},
  };
  if (!profiles.empty()) menu.push_back(separator);
  for (const auto& p : profiles)
    menu.push_back({.kind = MenuItem::Kind::Check,
                    .id = "profile:" + p.id,
                    .label = p.name + "  ·  " + p.email,
                    .checked = matched_id && *matched_id == p.id});
  menu.push_back(separator);
  menu.push_back({.kind = MenuItem::Kind::Text, .id = "tray-quit", .label = "Quit Velmora"});
  return menu;
}

std::expected<void, std::string> rebuild_tray(App& app) {
  AppSettings settings = load_settings();
  std::optional<TrayContent> content;
  if (settings.tray_enabled) {
    auto profiles = load_profiles().value_or(std::vector<Profile>{});
    const Profile* matched = find_active_profile(profiles, read_active_profile());
    content = TrayContent{
        .menu = tray_menu(profiles, matched ? std::optional<std::string_view>(matched->id) : std::nullopt),
        .tooltip = tray_tooltip(matched),
        .title = tray_title(profiles, matched, settings.show_profile_in_menu_bar),
    };
  }

  // Rebuilds run on the main thread, command tasks and workers at once: looking for the
  // icon and creating it must be one step, or two of them would both create one.
  static std::mutex apply;
  std::lock_guard lock(apply);
  Shell& shell = app.shell;
  if (!content) {
    // Hidden, not removed: turning the setting on again only has to show it.
    if (shell.tray_exists()) return shell.tray_set_visible(false);
    return {};
  }
  if (!shell.tray_exists()) return shell.tray_create(*content);
  if (auto r = shell.tray_set_menu(content->menu); !r) return r;
  (void)shell.tray_set_tooltip(content->tooltip);
  (void)shell.tray_set_title(content->title);  // "" clears a title left from before
  return shell.tray_set_visible(true);
}

void on_tray_menu_event(App& app, std::string_view id, TrayOutcome done) {
  auto finish = [&done](std::expected<void, std::string> outcome) {
    if (done) done(std::move(outcome));
  };
  if (id == "tray-show") {
    show_main_window(app);
    return finish({});
  }
  if (id == "tray-quit") {
    if (ask_before_ending(app, EndRequest::Quit)) return finish({});
    QUIT_ALLOWED.store(true);
    app.shell.exit(0);
    return finish({});
  }
  if (id == "tray-header") return finish({});
  if (id.size() < 8 || !id.starts_with("profile:")) return finish(std::unexpected("No such tray item: " + std::string(id)));

  auto refuse = [&](const std::string& message) {
    toast(app, message);
    finish(std::unexpected(message));
  };
  if (!try_acquire_busy(app.state)) return refuse("Another operation is in progress");
  auto profiles = load_profiles();
  if (!profiles) {
    release_busy(app.state);
    return refuse("Failed to load profiles: " + profiles.error());
  }
  std::string_view wanted = id.substr(8);
  auto it = std::ranges::find_if(*profiles, [&](const Profile& p) { return p.id == wanted; });
  if (it == profiles->end()) {
    release_busy(app.state);
    return refuse("Profile not found");
  }
  // The handler returns at once; the flag stays taken until the activation releases it.
  bool started = blocking_pool().submit(
      [app, input = to_update_input(*it), name = it->name, done]() mutable {
        activate_profile_by_id(app, std::move(input), std::move(name), std::move(done));
      });
  if (!started) {
    release_busy(app.state);
    show_main_window(app);
    refuse("Could not activate profile");
  }
}

void on_tray_icon_activated(App& app) { show_main_window(app); }

void activate_profile_by_id(App& app, UpdateProfileInput input, std::string name, TrayOutcome done) {
  Activation ran;
  try {
    ran = activate_profile(input);
  } catch (...) {
    ran.result = UpdateResult::failed("Worker failed: " + describe_exception(std::current_exception()));
  }
  release_busy(app.state);

  if (!ran.result.success) {
    show_main_window(app);
    std::string message = ran.result.error.value_or("Could not activate profile");
    // Written but not what git uses: the window shows the state git really has.
    if (ran.written) app.shell.emit("profile-activated", name);
    toast(app, message);
    if (done) done(std::unexpected(message));
    return;
  }
  app.shell.emit("profile-activated", name);
  toast(app, "Git profile activated: " + name);
  if (ran.result.warning) toast(app, *ran.result.warning);
  auto broken = rules_failure_text(name, ran.rules);
  if (broken) toast(app, *broken);
  (void)rebuild_tray(app);
  if (done) done(broken ? std::expected<void, std::string>(std::unexpected(*broken)) : std::expected<void, std::string>());
}

}  // namespace velmora
