// The window, one instance, closing and quitting, the shortcut and the tray, in the real
// program on a private X server and session bus.
#include <algorithm>

#include "desktop_support.hpp"

namespace velmora::testing {
namespace {

// ---- the window and its page ------------------------------------------------------------

struct ThemeCase {
  const char* name;
  const char* theme;
  bool dark;
  const char* desktop_theme;  // GTK_THEME of the session, "" for none
};

void PrintTo(const ThemeCase& c, std::ostream* os) { *os << c.name; }

class DesktopTheme : public Desktop, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(DesktopTheme, ShowsThePageInTheChosenAppearance) {
  const auto& c = GetParam();
  settings({{"theme", c.theme}});
  auto e = env();
  if (*c.desktop_theme) e["GTK_THEME"] = c.desktop_theme;
  auto& app = launch_with(e, {});
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w) << app.output();
  EXPECT_EQ(window_pid(*w), app.pid());
  XWindowAttributes a{};
  XGetWindowAttributes(x, *w, &a);
  EXPECT_EQ(a.width, 1000);
  EXPECT_EQ(a.height, 800);

  // Painted: the page shows more than its background. Then light or dark on the whole.
  std::vector<Rgb8> grid;
  bool painted = wait_until(
      [&] {
        grid = sample(*w, 40);
        std::set<std::tuple<int, int, int>> colours;
        for (auto p : grid) colours.insert({p.r, p.g, p.b});
        return colours.size() >= 6;
      },
      60s);  // software rendering under a busy machine
  EXPECT_TRUE(painted) << app.output();
  std::this_thread::sleep_for(1500ms);  // let the page's first data and transitions settle
  grid = sample(*w, 40);
  double luminance = 0;
  for (auto p : grid) luminance += 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b;
  luminance /= static_cast<double>(grid.size());
  if (c.dark) EXPECT_LT(luminance, 80) << c.name;
  else EXPECT_GT(luminance, 170) << c.name;

  fs::path shot = fs::path(VELMORA_SCREENSHOT_DIR) / (std::string("desktop-") + c.name + ".png");
  fs::create_directories(shot.parent_path());
  auto taken = run_process({"/usr/bin/import", "-window", std::to_string(*w), shot.string()});
  EXPECT_TRUE(taken && taken->exit_code == 0) << (taken ? taken->err : taken.error());
  EXPECT_TRUE(app.running());
}

INSTANTIATE_TEST_SUITE_P(Themes, DesktopTheme,
                         ::testing::Values(ThemeCase{"light", "light", false, ""},
                                           ThemeCase{"dark", "dark", true, ""},
                                           // "system" on a dark desktop, and "light" overriding it
                                           ThemeCase{"system-dark", "system", true, "Adwaita:dark"},
                                           ThemeCase{"light-on-dark", "light", false, "Adwaita:dark"}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::erase(n, '-');
                           return n;
                         });

TEST_F(Desktop, WithoutADisplayItSaysSoInOneLine) {
  for (const char* bad : {"", ":4711"}) {
    auto e = env();
    if (*bad) e["DISPLAY"] = bad;
    else e.erase("DISPLAY");
    auto& app = launch_with(e, {});
    ASSERT_EQ(app.wait(20s), 1) << bad;
    // One line that points at what works without a window: the terminal verbs and invoke.
    const std::string out = app.output();
    EXPECT_TRUE(out.starts_with("velmora: no display available;")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    for (const char* word : {"velmora list", "velmora invoke"}) EXPECT_NE(out.find(word), std::string::npos) << out;
  }
}

// ---- the window's icon --------------------------------------------------------------------

struct IconCase {
  const char* name;
  bool in_theme;  // an icon installed under the program's name
};

void PrintTo(const IconCase& c, std::ostream* os) { *os << c.name; }

class DesktopIcon : public Desktop, public ::testing::WithParamInterface<IconCase> {};

// Task bars and title bars read _NET_WM_ICON: the icon theme's icon where one is installed,
// else the one compiled into the program, in the sizes panels ask for.
TEST_P(DesktopIcon, TheWindowCarriesAnIconForTaskBars) {
  const auto& c = GetParam();
  if (c.in_theme) {
    fs::path themed = root / "data/icons/hicolor/48x48/apps/com.tarnwick.velmora.png";
    fs::create_directories(themed.parent_path());
    auto drawn = run_process({"convert", "-size", "48x48", "xc:#ff0000", themed.string()});
    ASSERT_TRUE(drawn && drawn->exit_code == 0);
  }
  auto& app = launch();
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w) << app.output();
  std::vector<Icon> icons;
  ASSERT_TRUE(wait_until([&] { return !(icons = window_icons(*w)).empty(); }, 10s));
  std::set<int> sizes;
  for (const auto& icon : icons) {
    EXPECT_EQ(icon.width, icon.height);
    sizes.insert(icon.width);
    if (c.in_theme) {
      EXPECT_EQ(icon.mean, (Rgb8{255, 0, 0})) << icon.width;
    } else {
      // The teal of the program's own icon.
      EXPECT_GT(icon.mean.g, icon.mean.r + 60) << icon.width;
      EXPECT_GT(icon.mean.b, icon.mean.r + 60) << icon.width;
    }
  }
  if (c.in_theme) EXPECT_EQ(sizes, (std::set<int>{48}));
  else EXPECT_TRUE(std::ranges::includes(sizes, std::set<int>{16, 32, 48, 128})) << ::testing::PrintToString(sizes);
}

INSTANTIATE_TEST_SUITE_P(Icons, DesktopIcon,
                         ::testing::Values(IconCase{"FromTheIconTheme", true}, IconCase{"CompiledIn", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- one instance -----------------------------------------------------------------------

struct TrayCase {
  const char* name;
  bool bus;   // a session bus at all
  bool host;  // something on it shows tray icons
};

void PrintTo(const TrayCase& c, std::ostream* os) { *os << c.name; }

class DesktopInstance : public Desktop, public ::testing::WithParamInterface<TrayCase> {};

// A background start hides the window only where its tray icon will be seen; otherwise
// nothing would lead back to it, so the window shows and closing it ends the program.
TEST_P(DesktopInstance, BackgroundStartNeedsATrayHostAndASecondLaunchShowsTheWindow) {
  const auto& c = GetParam();
  if (!c.host) stop_tray_host();
  settings({{"trayEnabled", true}, {"runInBackground", true}});
  auto& first = launch({"--background"}, c.bus);
  if (c.host) {
    ASSERT_TRUE(started_hidden()) << first.output();
  } else {
    ASSERT_TRUE(wait_window("Velmora", 30s)) << first.output();
  }

  auto& second = launch({}, c.bus);
  EXPECT_EQ(second.wait(20s), 0) << second.output();
  auto w = wait_window("Velmora", 10s);
  ASSERT_TRUE(w) << first.output();
  EXPECT_EQ(window_pid(*w), first.pid()) << "the second launch opened a window of its own";
  EXPECT_TRUE(first.running());

  ask_to_close(*w);
  if (c.host) {
    EXPECT_TRUE(wait_until([&] { return !shown(); }, 10s));
    EXPECT_TRUE(first.running());
    first.signal(SIGTERM);
  }
  EXPECT_EQ(first.wait(10s), 0) << first.output();
}

INSTANTIATE_TEST_SUITE_P(Tray, DesktopInstance,
                         ::testing::Values(TrayCase{"WithTrayHost", true, true},
                                           TrayCase{"BusWithoutTrayHost", true, false},
                                           TrayCase{"WithoutSessionBus", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Desktop, ATrayHostThatAppearsLaterBringsBackgroundRunningBack) {
  stop_tray_host();
  settings({{"trayEnabled", true}, {"runInBackground", true}});
  auto& app = launch();
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w) << app.output();
  start_tray_host();
  std::this_thread::sleep_for(1s);  // the program learns of the panel over the bus
  ask_to_close(*w);
  EXPECT_TRUE(wait_until([&] { return !shown(); }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(app.running()) << app.output();
}

// ---- closing and quitting -------------------------------------------------------------

struct EndCase {
  const char* name;
  bool background;  // trayEnabled and runInBackground
  bool ctrl_q;      // else the window's close button
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DesktopEnd : public Desktop, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DesktopEnd, HidesWhileBackgroundRunningElseEnds) {
  const auto& c = GetParam();
  settings({{"trayEnabled", true}, {"runInBackground", c.background}});
  auto& app = launch();
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w) << app.output();
  if (c.ctrl_q) {
    focus(*w);
    ASSERT_TRUE(xdotool({"key", "ctrl+q"}));
  } else {
    ask_to_close(*w);
  }
  if (c.background) {
    EXPECT_TRUE(wait_until([&] { return !shown(); }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app.running()) << app.output();
  } else {
    EXPECT_EQ(app.wait(10s), 0) << app.output();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopEnd,
                         ::testing::Values(EndCase{"CloseInBackground", true, false},
                                           EndCase{"CloseWithoutBackground", false, false},
                                           EndCase{"CtrlQInBackground", true, true},
                                           EndCase{"CtrlQWithoutBackground", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- global shortcut --------------------------------------------------------------------

TEST_F(Desktop, GlobalShortcutShowsTheHiddenWindow) {
  settings({{"trayEnabled", true}, {"runInBackground", true}, {"globalShortcut", "Super+Control+G"}});
  auto& app = launch({"--background"});
  ASSERT_TRUE(started_hidden()) << app.output();
  EXPECT_TRUE(keys_show_the_window("super+ctrl+g")) << app.output();
}

TEST_F(Desktop, ShortcutTakenByAnotherClientIsReported) {
  // This test's own connection takes Control+Alt+K first, with and without Num Lock.
  KeyCode k = XKeysymToKeycode(x, XK_k);
  for (unsigned extra : {0u, static_cast<unsigned>(Mod2Mask)})
    XGrabKey(x, k, ControlMask | Mod1Mask | extra, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
  XSync(x, False);
  settings({{"globalShortcut", "Control+Alt+K"}});
  auto& app = launch();
  ASSERT_TRUE(wait_window("Velmora")) << app.output();
  EXPECT_TRUE(wait_until(
      [&] {
        return app.output().find("Runtime settings warning: Shortcut: Failed to register shortcut: the key "
                                 "combination is already taken by another application\n") != std::string::npos;
      },
      10s))
      << app.output();
  EXPECT_TRUE(app.running());
}

// ---- no web view while nobody looks ------------------------------------------------------

class DesktopPage : public Desktop {
 protected:
  // The program with a short grace period for a hidden window's page.
  Child& launch_graced(std::vector<std::string> args, const char* grace_ms) {
    auto e = env();
    e["VELMORA_PAGE_GRACE_MS"] = grace_ms;
    return launch_with(e, std::move(args));
  }
};

TEST_F(DesktopPage, BackgroundStartHasNoWebProcessUntilTheWindowIsShown) {
  settings({{"trayEnabled", true}, {"runInBackground", true}});
  auto& app = launch_graced({"--background"}, "1000");
  ASSERT_TRUE(started_hidden()) << app.output();
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(has_web_process(app.pid())) << ::testing::PrintToString(descendants(app.pid()));
  EXPECT_FALSE(maps_web_engine(app.pid()));

  auto& second = launch({});
  EXPECT_EQ(second.wait(20s), 0) << second.output();
  EXPECT_TRUE(wait_painted()) << app.output();
  EXPECT_TRUE(has_web_process(app.pid()));
}

TEST_F(DesktopPage, ClosedToTheTrayThePageAndTheEngineGoAfterTheGraceAndComeBackPainted) {
  settings({{"trayEnabled", true}, {"runInBackground", true}, {"globalShortcut", "Super+Control+G"}});
  auto& app = launch_graced({}, "4000");
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w) << app.output();
  ASSERT_TRUE(wait_painted()) << app.output();
  ASSERT_TRUE(has_web_process(app.pid()));
  auto ours = [&] {
    auto shown_window = find_window("Velmora", true);
    return shown_window && window_pid(*shown_window) == app.pid();
  };

  ask_to_close(*w);
  ASSERT_TRUE(wait_until([&] { return !shown(); }, 10s));
  EXPECT_TRUE(has_web_process(app.pid())) << "a quick reopen would have to start the page again";
  EXPECT_TRUE(wait_until([&] { return !has_web_process(app.pid()); }, 30s))
      << ::testing::PrintToString(descendants(app.pid()));
  // The program lets go of the engine itself, and stays the one running instance.
  EXPECT_TRUE(wait_until([&] { return !maps_web_engine(app.pid()); }, 30s)) << app.output();
  EXPECT_TRUE(app.running());

  // Shown again by a second launch: a new page, which reads the list from the core and
  // paints it, in the same program.
  auto& second = launch({});
  EXPECT_EQ(second.wait(20s), 0) << second.output();
  EXPECT_TRUE(wait_painted()) << app.output();
  EXPECT_TRUE(has_web_process(app.pid()));
  EXPECT_TRUE(ours());

  // And closed again, it lets go again; the shortcut still brings it back.
  ask_to_close(*find_window("Velmora", true));
  EXPECT_TRUE(wait_until([&] { return !maps_web_engine(app.pid()); }, 30s)) << app.output();
  EXPECT_TRUE(keys_show_the_window("super+ctrl+g")) << app.output();
  EXPECT_TRUE(wait_painted()) << app.output();
  EXPECT_TRUE(ours());
  EXPECT_EQ(app.output().find("velmora:"), std::string::npos) << app.output();
}

// The shortcut on a window without a page: the window shows with a new page, which reads
// the list from the core and paints it.
TEST_F(DesktopPage, QuickSwitchWhileHiddenShowsTheWindowWithANewPage) {
  settings({{"trayEnabled", true}, {"runInBackground", true}, {"globalShortcut", "Super+Control+G"}});
  auto& app = launch_graced({"--background"}, "500");
  ASSERT_TRUE(started_hidden()) << app.output();
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(has_web_process(app.pid()));
  EXPECT_TRUE(keys_show_the_window("super+ctrl+g")) << app.output();
  EXPECT_TRUE(wait_painted()) << app.output();
  EXPECT_TRUE(has_web_process(app.pid()));
}

// The shortcut wakes a window whose page was let go: what is typed from then on lands in
// the quick switcher's filter, though no page existed yet to take it.
TEST_F(DesktopPage, KeysTypedAfterTheShortcutLandInTheFilterOfTheNewPage) {
  write_file(root / "data/com.tarnwick.velmora/profiles.json",
             Json::array({{{"id", "p-ada"}, {"name", "Ada Lovelace"}, {"email", "ada@example.org"}},
                          {{"id", "p-work"}, {"name", "Ada at Work"}, {"email", "ada@engines.example"}}})
                 .dump(2));
  settings({{"trayEnabled", true}, {"runInBackground", true}, {"globalShortcut", "Super+Control+G"}});
  auto& app = launch_graced({}, "500");
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w) << app.output();
  ASSERT_TRUE(wait_painted()) << app.output();
  ask_to_close(*w);
  ASSERT_TRUE(wait_until([&] { return !maps_web_engine(app.pid()); }, 30s)) << app.output();

  // Typed as soon as the window is there: long before the engine, a web process and the
  // page have started.
  ASSERT_TRUE(keys_show_the_window("super+ctrl+g")) << app.output();
  ASSERT_TRUE(xdotool({"type", "--delay", "40", "work"}));
  ASSERT_TRUE(wait_painted()) << app.output();

  // What the filter holds, taken as a person would: select all, copy.
  std::optional<std::string> text;
  EXPECT_TRUE(wait_until(
      [&] {
        xdotool({"key", "ctrl+a", "ctrl+c"});
        return (text = clipboard()) == "work";
      },
      20s))
      << (text ? "\"" + *text + "\"" : "nothing") << " on the clipboard\n" << app.output();
  fs::path shot = fs::path(VELMORA_SCREENSHOT_DIR) / "desktop-quick-switch-typed-ahead.png";
  fs::create_directories(shot.parent_path());
  run_process({"/usr/bin/import", "-window", std::to_string(*find_window("Velmora", true)), shot.string()});
}

// The desktop starts a DBusActivatable entry by calling Activate on its id: a Velmora that
// runs in the tray holds that name and shows its window.
TEST_F(Desktop, ActivationByTheApplicationIdShowsTheWindow) {
  settings({{"trayEnabled", true}, {"runInBackground", true}});
  auto& app = launch({"--background"});
  ASSERT_TRUE(started_hidden()) << app.output();
  ASSERT_TRUE(wait_until([&] { return bus_name(app.pid()).has_value(); }, 10s));
  std::string reply;
  ASSERT_TRUE(wait_until(
      [&] {
        reply = gdbus({"--dest", "com.tarnwick.velmora", "--object-path", "/com/tarnwick/velmora", "--method",
                       "org.freedesktop.Application.Activate", "{}"});
        return reply == "()\n";
      },
      10s))
      << reply << app.output();
  EXPECT_TRUE(wait_window("Velmora", 10s)) << app.output();
  EXPECT_TRUE(app.running());
}

// Without a window manager nothing cuts a window taller than the screen down to it.
class DesktopSmallScreen : public Desktop {
 public:
  DesktopSmallScreen() { screen = "1024x768"; }
};

TEST_F(DesktopSmallScreen, TheFirstWindowFitsTheScreen) {
  auto& app = launch();
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w) << app.output();
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(x, *w, &a));
  EXPECT_EQ(a.width, 1000);
  EXPECT_EQ(a.height, 768);
}

// ---- tray and desktop quit, over the session bus -----------------------------------------

TEST_F(Desktop, TrayIconAndQuitActionOverTheSessionBus) {
  settings({{"trayEnabled", true}, {"runInBackground", true}, {"showProfileInMenuBar", true}});
  auto& app = launch({"--background"});
  ASSERT_TRUE(started_hidden()) << app.output();
  std::optional<std::string> name;
  ASSERT_TRUE(wait_until([&] { return (name = bus_name(app.pid())).has_value(); }, 10s));
  const std::string item = "/org/ayatana/NotificationItem/com_tarnwick_velmora";
  auto property = [&](const std::string& key) {
    return gdbus({"--dest", *name, "--object-path", item, "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierItem", key});
  };
  // Tooltip and title as the core computed them for the identity of the first profile.
  const std::string tooltip = "(<'Velmora: Ada Lovelace <ada@example.org>'>,)\n";
  EXPECT_TRUE(wait_until([&] { return property("Title") == tooltip; }, 10s)) << property("Title");
  EXPECT_EQ(property("XAyatanaLabel"), "(<'Ada Lovelace'>,)\n");
  EXPECT_EQ(property("Status"), "(<'Active'>,)\n");

  // A middle click on the icon shows the window.
  gdbus({"--dest", *name, "--object-path", item, "--method", "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0"});
  EXPECT_TRUE(wait_window("Velmora", 10s));

  // The desktop's quit action only hides the window while background running is on.
  gdbus({"--dest", *name, "--object-path", "/com/tarnwick/velmora", "--method", "org.gtk.Actions.Activate", "quit",
         "[]", "{}"});
  EXPECT_TRUE(wait_until([&] { return !shown(); }, 10s));
  EXPECT_TRUE(app.running());

  // The menu's "Quit Velmora" ends it.
  std::string layout = gdbus({"--dest", *name, "--object-path", item + "/Menu", "--method",
                              "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  std::smatch quit;
  ASSERT_TRUE(std::regex_search(layout, quit, std::regex("\\(([0-9]+), \\{[^}]*'label': <'Quit Velmora'>")))
      << layout;
  gdbus({"--dest", *name, "--object-path", item + "/Menu", "--method", "com.canonical.dbusmenu.Event", "--",
         quit[1].str(), "clicked", "<0>", "0"});
  EXPECT_EQ(app.wait(10s), 0) << app.output();
}

}  // namespace
}  // namespace velmora::testing
