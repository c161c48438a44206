#include "tray.hpp"

#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "commands.hpp"
#include "quit_guard.hpp"
#include "base/pool.hpp"
#include "recent_profiles.hpp"
#include "runtime_settings.hpp"
#include "settings.hpp"
#include "headless/shell.hpp"
#include "desktop/icons.hpp"
#include "storage.hpp"
#include "support.hpp"
#include "window_policy.hpp"

namespace velmora {
namespace {

using testing::TempHome;
using Kind = MenuItem::Kind;

// The failure's text, "" on success.
std::string error_of(const std::expected<void, std::string>& r) { return r ? "" : r.error(); }

Profile profile(std::string id, std::string name, std::string email) {
  return {.id = std::move(id), .name = std::move(name), .email = std::move(email)};
}

MenuItem text(std::string id, std::string label, bool enabled = true) {
  return {.kind = Kind::Text, .id = std::move(id), .label = std::move(label), .enabled = enabled};
}
MenuItem check(std::string id, std::string label, bool checked) {
  return {.kind = Kind::Check, .id = std::move(id), .label = std::move(label), .checked = checked};
}
const MenuItem kSeparator{.kind = Kind::Separator};

class Tray : public TempHome {
 protected:
  AppState state;
  HeadlessShell shell;
  App app{shell, state};

  void SetUp() override {
    TempHome::SetUp();
    QUIT_ALLOWED = false;
  }
  void TearDown() override {
    blocking_pool().wait_idle();  // a quick switch must not outlive the shell
    QUIT_ALLOWED = false;
    TempHome::TearDown();
  }

  void settings(bool tray, bool background, bool title = false) {
    AppSettings s;
    s.tray_enabled = tray;
    s.run_in_background = background;
    s.show_profile_in_menu_bar = title;
    ASSERT_TRUE(save_settings(s));
  }
  void identity(const Profile& p) const {
    git({"config", "--global", "user.name", p.name});
    git({"config", "--global", "user.email", p.email});
  }
  // The window shown once and then hidden to the background, as a start with
  // "--background" leaves it.
  void hidden_in_background() {
    shell.hide_window();
    shell.set_activation_policy(ActivationPolicy::Accessory);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() const { return shell.state().events; }
};

// --- window, Dock icon, shortcut ---

TEST_F(Tray, EveryWayOfBringingTheWindowBackShowsAndFocusesIt) {
  settings(true, true);
  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"re-open", [&] { on_reopen(app); }},
      {"second launch", [&] { on_second_launch(app); }},
      {"tray Open Velmora", [&] { on_tray_menu_event(app, "tray-show"); }},
      {"tray icon double click", [&] { on_tray_icon_activated(app); }},
      {"shortcut", [&] { handle_shortcut_event(app, KeyState::Pressed); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hidden_in_background();
    size_t scripts = shell.state().scripts.size();
    c.run();
    auto s = shell.state();
    EXPECT_TRUE(s.window_visible);
    EXPECT_TRUE(s.window_focused);
    EXPECT_EQ(s.policy, ActivationPolicy::Regular);
    ASSERT_EQ(s.scripts.size(), scripts + 1);
    EXPECT_EQ(s.scripts.back(), "if (!document.querySelector('.app')) { location.reload(); }");
  }
}

TEST_F(Tray, CloseHidesOnlyWhileBackgroundRunningIsInForce) {
  struct Case {
    bool tray, background, host, closes;
  } cases[] = {{true, true, true, false}, {true, false, true, true}, {false, true, true, true},
               {false, false, true, true},
               // With nothing on the desktop to show the icon, a hidden window could never
               // be reached again: closing ends the application.
               {true, true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tray " << c.tray << " background " << c.background << " host " << c.host);
    settings(c.tray, c.background);
    shell.set_tray_host(c.host ? std::nullopt : std::optional<std::string>("no tray host"));
    ASSERT_TRUE(rebuild_tray(app));
    show_main_window(app);
    EXPECT_EQ(on_close_requested(app), c.closes);
    auto s = shell.state();
    EXPECT_EQ(s.window_visible, c.closes);  // a real close is the shell's business
    EXPECT_EQ(s.policy, c.closes ? ActivationPolicy::Regular : ActivationPolicy::Accessory);
  }
}

TEST_F(Tray, HidingKeepsTheDockIconWithoutBackgroundRunning) {
  settings(true, false);
  show_main_window(app);
  hide_main_window(app);
  EXPECT_FALSE(shell.state().window_visible);
  EXPECT_EQ(shell.state().policy, ActivationPolicy::Regular);
}

TEST_F(Tray, BackgroundPolicyNeedsBothSettingsAndAWindowKnownToBeHidden) {
  struct Case {
    bool tray, background, visible, query_fails;
    ActivationPolicy expected;
  } cases[] = {
      {true, true, false, false, ActivationPolicy::Accessory},
      {true, true, true, false, ActivationPolicy::Regular},
      {true, true, false, true, ActivationPolicy::Regular},
      {true, false, false, false, ActivationPolicy::Regular},
      {false, true, false, false, ActivationPolicy::Regular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tray << c.background << c.visible << c.query_fails);
    shell.set_activation_policy(c.expected == ActivationPolicy::Regular ? ActivationPolicy::Accessory
                                                                          : ActivationPolicy::Regular);
    shell.set_window_visible(c.visible);
    if (c.query_fails) shell.fail_next("window_visible", "gone");
    AppSettings s;
    s.tray_enabled = c.tray;
    s.run_in_background = c.background;
    apply_background_policy(app, s);
    EXPECT_EQ(shell.state().policy, c.expected);
  }
}

TEST_F(Tray, RunsInBackgroundOnlyOnceTheTrayIconExists) {
  settings(true, true);
  EXPECT_FALSE(runs_in_background(app));
  ASSERT_TRUE(rebuild_tray(app));
  EXPECT_TRUE(runs_in_background(app));
  settings(true, false);
  EXPECT_FALSE(runs_in_background(app));
}

TEST_F(Tray, ShortcutPressEmitsOneQuickSwitchAndReleaseNothing) {
  handle_shortcut_event(app, KeyState::Pressed);
  handle_shortcut_event(app, KeyState::Released);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].first, "quick-switch");
  EXPECT_TRUE(events()[0].second.is_null());
  EXPECT_TRUE(shell.state().window_visible);
}

TEST_F(Tray, RestartAsksForTheWindowOnlyWhenItIsVisible) {
  struct Case {
    bool visible, query_fails, marker;
  } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "visible " << c.visible << " query fails " << c.query_fails);
    QUIT_ALLOWED = false;
    shell.set_window_visible(c.visible);
    if (c.query_fails) shell.fail_next("window_visible", "gone");
    restart_app(app);
    EXPECT_TRUE(QUIT_ALLOWED);
    EXPECT_TRUE(shell.state().restart_requested);
    EXPECT_EQ(take_show_on_next_launch(), c.marker);
  }
}

TEST(WindowSize, FirstSizeFitsTheWorkAreaButNeverBelowTheSmallest) {
  struct Case {
    WindowSize work_area, expected;
  } cases[] = {
      {{1920, 1080}, {1000, 800}}, {{1024, 768}, {1000, 768}}, {{1366, 740}, {1000, 740}},
      {{800, 600}, {800, 600}},    {{640, 480}, {720, 520}},   {{0, 0}, {1000, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.work_area.width << "x" << c.work_area.height);
    EXPECT_EQ(first_window_size(c.work_area), c.expected);
  }
}

// --- runtime settings ---

TEST_F(Tray, RuntimeSettingsApplyLoginItemTrayAndShortcut) {
  AppSettings s;
  s.launch_at_login = true;
  ASSERT_TRUE(save_settings(s));
  ASSERT_TRUE(apply_runtime_settings(app, s));
  auto st = shell.state();
  EXPECT_TRUE(st.autostart_enabled);
  EXPECT_TRUE(st.tray_exists);
  ASSERT_EQ(st.shortcuts.size(), 1u);
  EXPECT_EQ(st.shortcuts[0], parse_accelerator("Command+Control+G").value());

  // Applying again replaces the shortcut instead of adding a second one.
  ASSERT_TRUE(apply_runtime_settings(app, s));
  EXPECT_EQ(shell.state().shortcuts.size(), 1u);
}

TEST_F(Tray, RuntimeSettingsCollectEveryProblemInOrder) {
  AppSettings s;
  s.launch_at_login = true;
  s.global_shortcut = "  Command+ ";
  shell.fail_next("autostart_enable", "no session");
  shell.fail_next("tray_create", "no status area");
  auto r = apply_runtime_settings(app, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to enable launch at login: no session · Menu bar: no status area · "
                       "Shortcut: Invalid shortcut 'Command+': " +
                           parse_accelerator("Command+").error());
}

TEST_F(Tray, BadShortcutLeavesNoneRegisteredButTheRestApplied) {
  AppSettings s;
  ASSERT_TRUE(apply_runtime_settings(app, s));
  ASSERT_EQ(shell.state().shortcuts.size(), 1u);

  s.launch_at_login = true;
  s.global_shortcut = "Command+";
  auto r = apply_runtime_settings(app, s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Shortcut: Invalid shortcut 'Command+': ")) << r.error();
  auto st = shell.state();
  EXPECT_TRUE(st.shortcuts.empty());
  EXPECT_TRUE(st.autostart_enabled);
  EXPECT_TRUE(st.tray_exists);
}

TEST_F(Tray, BlankShortcutRegistersNothingAndReportsNothing) {
  AppSettings s;
  ASSERT_TRUE(apply_runtime_settings(app, s));
  s.global_shortcut = " \t ";
  EXPECT_TRUE(apply_runtime_settings(app, s));
  EXPECT_TRUE(shell.state().shortcuts.empty());
}

TEST_F(Tray, RegistrationFailureIsReportedWithThePlatformsReason) {
  shell.fail_next("register_shortcut", "already taken");
  auto r = apply_runtime_settings(app, AppSettings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Shortcut: Failed to register shortcut: already taken");
}

// --- menu, tooltip, title ---

TEST(TrayMenu, WithoutProfilesHasExactlyTwoSeparators) {
  EXPECT_EQ(tray_menu({}, std::nullopt),
            (std::vector<MenuItem>{text("tray-header", "Switch Git Profile", false), kSeparator,
                                   text("tray-show", "Open Velmora"), kSeparator, text("tray-quit", "Quit Velmora")}));
}

TEST(TrayMenu, ListsEveryProfileAsStoredAndChecksTheMatch) {
  std::vector<Profile> ps = {profile("a1", " Ana ", "ana@work.example"), profile("b2", "Bo", " bo@home.example")};
  EXPECT_EQ(tray_menu(ps, "b2"),
            (std::vector<MenuItem>{text("tray-header", "Switch Git Profile", false), kSeparator,
                                   text("tray-show", "Open Velmora"), kSeparator,
                                   check("profile:a1", " Ana   ·  ana@work.example", false),
                                   check("profile:b2", "Bo  ·   bo@home.example  (active)", true), kSeparator,
                                   text("tray-quit", "Quit Velmora")}));
  for (const auto& item : tray_menu(ps, std::nullopt)) EXPECT_FALSE(item.checked);
}

std::vector<Profile> numbered(int count) {
  std::vector<Profile> ps;
  for (int i = 0; i < count; ++i)
    ps.push_back(profile("p" + std::to_string(i), "P" + std::to_string(i), "p" + std::to_string(i) + "@x.example"));
  return ps;
}

std::vector<std::string> ids(const std::vector<const Profile*>& shown) {
  std::vector<std::string> out;
  for (const Profile* p : shown) out.push_back(p->id);
  return out;
}

TEST(TrayMenu, ProfilesThatDoNotFitGiveWayToTheActiveAndTheRecent) {
  using Ids = std::vector<std::string>;
  auto range = [](int from, int to, Ids out = {}) {
    for (int i = from; i < to; ++i) out.push_back("p" + std::to_string(i));
    return out;
  };
  auto ps15 = numbered(15), ps20 = numbered(20);
  struct Case {
    const char* what;
    const std::vector<Profile>& profiles;
    std::optional<std::string_view> active;
    Ids recent, expected;
  } cases[] = {
      {"fits: stored order, whatever is active or recent", ps15, "p14", {"p9", "p3"}, range(0, 15)},
      {"no match, no record: the first as stored", ps20, std::nullopt, {}, range(0, 15)},
      {"active first, then the recent, newest first, then the rest as stored; unknown and repeated ids skipped",
       ps20, "p17", {"p19", "p17", "gone", "p3", "p19", "p18"},
       range(4, 12, {"p17", "p19", "p3", "p18", "p0", "p1", "p2"})},
      {"an active id not in the list takes no row", ps20, "gone", range(5, 20), range(5, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ids(tray_menu_profiles(c.profiles, c.active, c.recent)), c.expected);
  }
}

TEST(TrayMenu, SixtyProfilesShowFifteenThenMoreWithTheActiveMarkedInWords) {
  auto ps = numbered(60);
  auto menu = tray_menu(ps, "p42", {});
  int rows = 0;
  for (const auto& item : menu) rows += item.id.starts_with("profile:");
  EXPECT_EQ(rows, 15);
  EXPECT_EQ(menu[4], check("profile:p42", "P42  ·  p42@x.example  (active)", true));
  EXPECT_EQ(menu[5], check("profile:p0", "P0  ·  p0@x.example", false));
  EXPECT_EQ(menu[menu.size() - 3], text("tray-more", "More… (all 60 profiles)"));
  // Fifteen fit: no "More…".
  for (const auto& item : tray_menu(numbered(15), std::nullopt)) EXPECT_NE(item.id, "tray-more");
}

TEST(TrayMenu, TooltipNamesTheTrimmedMatch) {
  Profile p = profile("a", "  Ana Lima ", " ana@example.com ");
  EXPECT_EQ(tray_tooltip(&p), "Velmora: Ana Lima <ana@example.com>");
  EXPECT_EQ(tray_tooltip(nullptr), "Velmora — switch Git identity");
}

TEST(TrayMenu, TitleRules) {
  const std::string a28(28, 'a'), a29(29, 'a');
  std::string e27;  // two bytes a character: the limit counts characters
  for (int i = 0; i < 27; ++i) e27 += "é";
  const std::string e28 = e27 + "é", e29 = e28 + "é";
  struct Case {
    const char* what;
    std::vector<Profile> profiles;
    bool show;
    std::string expected;  // the first profile is the match
  } cases[] = {
      {"off", {profile("a", "Ana", "ana@x")}, false, ""},
      {"name", {profile("a", " Ana ", "ana@x")}, true, "Ana"},
      {"same trimmed name elsewhere", {profile("a", "Ana ", " ana@work"), profile("b", " Ana", "ana@home")}, true,
       "ana@work"},
      {"names differ in case", {profile("a", "Ana", "ana@work"), profile("b", "ana", "ana@home")}, true, "Ana"},
      {"28 characters", {profile("a", a28, "x@y")}, true, a28},
      {"29 characters", {profile("a", a29, "x@y")}, true, std::string(27, 'a') + "…"},
      {"28 two-byte characters", {profile("a", e28, "x@y")}, true, e28},
      {"29 two-byte characters", {profile("a", e29, "x@y")}, true, e27 + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tray_title(c.profiles, &c.profiles[0], c.show), c.expected);
  }
  std::vector<Profile> one = {profile("a", "Ana", "ana@x")};
  EXPECT_EQ(tray_title(one, nullptr, true), "");
}

TEST(TrayMenu, IconIsA64By64RgbaPng) {
  auto png = tray_icon_png();
  ASSERT_GT(png.size(), 33u);
  const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                  0, 0, 0, 64, 0, 0, 0, 64, 8, 6};  // width, height, 8 bits, RGBA
  EXPECT_TRUE(std::equal(std::begin(header), std::end(header), png.begin()));
}

TEST_F(Tray, RebuildReflectsProfilesSettingsAndGitIdentity) {
  std::vector<Profile> ps = {profile("a1", "Ana", "ana@work.example"), profile("b2", "Bo", "bo@home.example")};
  ASSERT_TRUE(save_profiles(ps));
  settings(true, true, true);
  identity(ps[1]);

  ASSERT_TRUE(rebuild_tray(app));
  auto st = shell.state();
  ASSERT_TRUE(st.tray_exists);
  EXPECT_EQ(st.tray.menu, tray_menu(ps, "b2"));
  EXPECT_EQ(st.tray.tooltip, "Velmora: Bo <bo@home.example>");
  EXPECT_EQ(st.tray.title, "Bo");

  // Title switched off: the old title is cleared; nothing matching: no check mark.
  settings(true, true, false);
  git({"config", "--global", "user.name", "Someone Else"});
  ASSERT_TRUE(rebuild_tray(app));
  st = shell.state();
  EXPECT_EQ(st.tray.title, "");
  EXPECT_EQ(st.tray.menu, tray_menu(ps, std::nullopt));
  EXPECT_EQ(st.tray.tooltip, "Velmora — switch Git identity");
}

// A settings save and an activation rebuild at the same time; each of them finding no icon
// yet must not make two.
TEST_F(Tray, ConcurrentRebuildsCreateOneIcon) {
  ASSERT_TRUE(save_profiles({profile("a1", "Ana", "ana@work.example")}));
  settings(true, true);
  constexpr int kRebuilds = 12;
  std::latch start(kRebuilds);
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < kRebuilds; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (!rebuild_tray(app)) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(shell.state().tray_creations, 1);
  EXPECT_EQ(shell.state().tray.menu, tray_menu({profile("a1", "Ana", "ana@work.example")}, std::nullopt));
}

// Activations from anywhere (the tray, the window, the terminal) reach the tray as a
// rebuild: each active profile moves to the front of the record, which outlives the program.
TEST_F(Tray, MenuPutsTheRecentlyActiveFirstOnceProfilesDoNotFit) {
  auto ps = numbered(20);
  ASSERT_TRUE(save_profiles(ps));
  settings(true, true);
  for (int i : {18, 12, 5}) {
    identity(ps[i]);
    ASSERT_TRUE(rebuild_tray(app));
  }
  std::vector<std::string> head;
  for (const auto& item : shell.state().tray.menu)
    if (item.id.starts_with("profile:") && head.size() < 4) head.push_back(item.id);
  EXPECT_EQ(head, (std::vector<std::string>{"profile:p5", "profile:p12", "profile:p18", "profile:p0"}));
  EXPECT_EQ(load_recent_profiles(), (std::vector<std::string>{"p5", "p12", "p18"}));

  // A record that is not ours costs the order, nothing else.
  write_file(data_dir() / "recent-profiles.json", "{not a list");
  git({"config", "--global", "--unset", "user.name"});
  ASSERT_TRUE(rebuild_tray(app));
  EXPECT_EQ(shell.state().tray.menu[4].id, "profile:p0");
  EXPECT_EQ(shell.state().tray.mark, std::nullopt);
  identity(ps[7]);
  ASSERT_TRUE(rebuild_tray(app));
  EXPECT_EQ(load_recent_profiles(), std::vector<std::string>{"p7"});
  EXPECT_EQ(shell.state().tray.mark, tray_mark(&ps[7]));
}

TEST_F(Tray, MoreOpensTheQuickSwitcherInTheWindow) {
  hidden_in_background();
  on_tray_menu_event(app, "tray-more");
  EXPECT_TRUE(shell.state().window_visible);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].first, "quick-switch");
}

TEST_F(Tray, UnreadableProfilesGiveAnEmptyMenu) {
  write_file(data_dir() / "profiles.json", "{broken");
  ASSERT_TRUE(rebuild_tray(app));
  EXPECT_EQ(shell.state().tray.menu, tray_menu({}, std::nullopt));
}

TEST_F(Tray, DisabledTrayIsHiddenNotRemovedAndComesBack) {
  settings(false, true);
  ASSERT_TRUE(rebuild_tray(app));
  EXPECT_FALSE(shell.state().tray_exists);  // never created while off

  settings(true, true);
  ASSERT_TRUE(rebuild_tray(app));
  settings(false, true);
  ASSERT_TRUE(rebuild_tray(app));
  EXPECT_TRUE(shell.state().tray_exists);
  EXPECT_FALSE(shell.state().tray_visible);

  ASSERT_TRUE(save_profiles({profile("a1", "Ana", "ana@x.example")}));
  settings(true, true);
  ASSERT_TRUE(rebuild_tray(app));
  EXPECT_TRUE(shell.state().tray_visible);
  EXPECT_EQ(shell.state().tray.menu.size(), 7u);
}

TEST_F(Tray, RebuildReportsMenuAndVisibilityFailuresOnly) {
  ASSERT_TRUE(rebuild_tray(app));
  shell.fail_next("tray_set_tooltip", "ignored");
  shell.fail_next("tray_set_title", "ignored");
  EXPECT_TRUE(rebuild_tray(app));
  shell.fail_next("tray_set_menu", "menu refused");
  EXPECT_EQ(error_of(rebuild_tray(app)), "menu refused");
  shell.fail_next("tray_set_visible", "cannot show");
  EXPECT_EQ(error_of(rebuild_tray(app)), "cannot show");
  settings(false, true);
  shell.fail_next("tray_set_visible", "cannot hide");
  EXPECT_EQ(error_of(rebuild_tray(app)), "cannot hide");
}

// --- menu clicks and quick switch ---

TEST_F(Tray, QuitAllowsTheQuitThenExits) {
  on_tray_menu_event(app, "tray-quit");
  EXPECT_TRUE(QUIT_ALLOWED);
  EXPECT_EQ(shell.state().exit_code, 0);
}

TEST_F(Tray, HeaderShortAndForeignIdsDoNothing) {
  ASSERT_TRUE(save_profiles({profile("a1", "Ana", "ana@x.example")}));
  for (const char* id : {"tray-header", "", "profile", "prof:a1", "tray-something", "Profile:a1"}) {
    SCOPED_TRACE(id);
    on_tray_menu_event(app, id);
    EXPECT_FALSE(state.busy);
  }
  blocking_pool().wait_idle();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(git({"config", "--global", "user.name"}), "");
}

TEST_F(Tray, QuickSwitchRefusals) {
  ASSERT_TRUE(save_profiles({profile("a1", "Ana", "ana@x.example")}));

  state.busy = true;
  on_tray_menu_event(app, "profile:a1");
  EXPECT_TRUE(state.busy) << "the refusal must not release someone else's activation";
  state.busy = false;

  on_tray_menu_event(app, "profile:A1");  // ids compare case-sensitively
  EXPECT_FALSE(state.busy);

  write_file(data_dir() / "profiles.json", "{broken");
  auto load_error = load_profiles().error();
  on_tray_menu_event(app, "profile:a1");
  EXPECT_FALSE(state.busy);

  blocking_pool().wait_idle();
  using Event = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(events(), (std::vector<Event>{{"tray-toast", "Another operation is in progress"},
                                          {"tray-toast", "Profile not found"},
                                          {"tray-toast", "Failed to load profiles: " + load_error}}));
  EXPECT_EQ(git({"config", "--global", "user.name"}), "");
}

TEST_F(Tray, QuickSwitchActivatesThenAnnouncesThenRebuilds) {
  std::vector<Profile> ps = {profile("a1", "Ana", "ana@work.example"), profile("b2", "Bo", "bo@home.example")};
  ps[1].push_default = "current";
  ASSERT_TRUE(save_profiles(ps));
  identity(ps[0]);
  ASSERT_TRUE(rebuild_tray(app));
  shell.set_window_visible(false);

  on_tray_menu_event(app, "profile:b2");
  blocking_pool().wait_idle();

  using Event = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(events(), (std::vector<Event>{{"profile-activated", "Bo"}, {"tray-toast", "Git profile activated: Bo"}}));
  EXPECT_FALSE(state.busy);
  EXPECT_EQ(git({"config", "--global", "user.email"}), "bo@home.example\n");
  EXPECT_EQ(git({"config", "--global", "push.default"}), "current\n");
  EXPECT_EQ(shell.state().tray.menu, tray_menu(ps, "b2"));
  EXPECT_FALSE(shell.state().window_visible) << "a successful switch leaves the window alone";
}

TEST_F(Tray, FailedQuickSwitchShowsTheWindowAndTheReason) {
  Profile p = profile("a1", "Ana", "ana@x.example");
  p.ssh_key = "id_ana";
  ASSERT_TRUE(save_profiles({p}));
  hidden_in_background();

  on_tray_menu_event(app, "profile:a1");
  blocking_pool().wait_idle();

  using Event = std::pair<std::string, nlohmann::json>;
  EXPECT_EQ(events(), (std::vector<Event>{{"tray-toast", "SSH key path must be absolute"}}));
  EXPECT_FALSE(state.busy);
  EXPECT_TRUE(shell.state().window_visible);
  EXPECT_EQ(shell.state().policy, ActivationPolicy::Regular);
  EXPECT_EQ(git({"config", "--global", "user.name"}), "");
}

}  // namespace
}  // namespace velmora
