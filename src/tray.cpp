#include "tray.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "activation.hpp"
#include "base/pool.hpp"
#include "base/utf8.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "recent_profiles.hpp"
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

std::optional<TrayMark> tray_mark(const Profile* matched) {
  if (!matched) return std::nullopt;
  // Dark enough for a white letter (4.5:1 and more), and none of them the icon's own teal.
  static constexpr Rgb kColours[] = {{0xb9, 0x1c, 0x1c}, {0x9a, 0x34, 0x12}, {0x92, 0x40, 0x0e}, {0x15, 0x80, 0x3d},
                                     {0x1d, 0x4e, 0xd8}, {0x6d, 0x28, 0xd9}, {0xbe, 0x18, 0x5d}, {0x47, 0x55, 0x69}};
  std::uint32_t hash = 2166136261u;  // FNV-1a: the same colour on every start
  for (unsigned char c : matched->id) hash = (hash ^ c) * 16777619u;
  std::string_view name = trim(matched->name);
  std::string initial(name.empty() ? trim(matched->email) : name);
  initial = std::string(utf8_first_chars(initial, 1));
  if (initial.empty()) initial = "?";
  return TrayMark{.initial = std::move(initial), .colour = kColours[hash % std::size(kColours)]};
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

std::vector<const Profile*> tray_menu_profiles(const std::vector<Profile>& profiles,
                                               std::optional<std::string_view> matched_id,
                                               const std::vector<std::string>& recent_ids, size_t limit) {
  std::vector<const Profile*> shown;
  if (profiles.size() <= limit) {
    for (const auto& p : profiles) shown.push_back(&p);
    return shown;
  }
  auto add = [&](std::string_view id) {
    if (shown.size() == limit || std::ranges::any_of(shown, [&](const Profile* p) { return p->id == id; })) return;
    auto it = std::ranges::find_if(profiles, [&](const Profile& p) { return p.id == id; });
    if (it != profiles.end()) shown.push_back(&*it);
  };
  if (matched_id) add(*matched_id);
  for (const auto& id : recent_ids) add(id);
  for (const auto& p : profiles) add(p.id);
  return shown;
}

std::vector<MenuItem> tray_menu(const std::vector<Profile>& profiles, std::optional<std::string_view> matched_id,
                                const std::vector<std::string>& recent_ids) {
  const MenuItem separator{.kind = MenuItem::Kind::Separator};
  std::vector<MenuItem> menu{
      {.kind = MenuItem::Kind::Text, .id = "tray-header", .label = "Switch Git Profile", .enabled = false},
      separator,
      {.kind = MenuItem::Kind::Text, .id = "tray-show", .label = "Open Velmora"},
  };
  if (!profiles.empty()) menu.push_back(separator);
  for (const Profile* p : tray_menu_profiles(profiles, matched_id, recent_ids)) {
    bool active = matched_id && *matched_id == p->id;
    // Said in words too: some panels draw no check mark at all.
    menu.push_back({.kind = MenuItem::Kind::Check,
                    .id = "profile:" + p->id,
                    .label = p->name + "  ·  " + p->email + (active ? "  (active)" : ""),
                    .checked = active});
  }
  if (profiles.size() > kTrayMenuProfiles)
    menu.push_back({.kind = MenuItem::Kind::Text,
                    .id = "tray-more",
                    .label = "More… (all " + std::to_string(profiles.size()) + " profiles)"});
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
    // Whatever made it active (the tray, the window, the terminal, an edit by hand), the
    // tray hears of it here.
    if (matched) note_recent_profile(matched->id);
    content = TrayContent{
        .menu = tray_menu(profiles, matched ? std::optional<std::string_view>(matched->id) : std::nullopt,
                          load_recent_profiles()),
        .tooltip = tray_tooltip(matched),
        .title = tray_title(profiles, matched, settings.show_profile_in_menu_bar),
        .mark = tray_mark(matched),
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
  (void)shell.tray_set_mark(content->mark);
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
  if (id == "tray-more") {
    // The quick switcher holds every profile, with a filter: the menu's rows that did not fit.
    handle_shortcut_event(app, KeyState::Pressed);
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
