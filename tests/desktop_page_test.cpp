// The page in the real window, driven through WebKitWebDriver: its channel to the core, a
// restart, native dialogs, and the profile list.
#include "desktop_driver.hpp"

namespace velmora::testing {
namespace {

TEST_F(DesktopDriver, PageCallsTheCoreAndReceivesEvents) {
  // The page is ours and has started (its root element is what a reload checks for). The
  // view may still show its blank start page for a moment: the page is loaded once it exists.
  EXPECT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app')") == true; }, 20s));
  EXPECT_EQ(eval("location.href"), "velmora://app/index.html");

  EXPECT_EQ(call({{"kind", "shell"}, {"op", "app.version"}}), (Json{{"ok", "1.1.1"}}));
  auto settings = call({{"kind", "invoke"}, {"command", "get_settings"}, {"args", Json::object()}});
  EXPECT_TRUE(settings.contains("ok") && settings["ok"].contains("theme")) << settings;
  EXPECT_EQ(call({{"kind", "invoke"}, {"command", "nope"}, {"args", Json::object()}}),
            (Json{{"error", "unknown command nope"}}));
  // The page is served with its first answers in it, the same as the calls give.
  auto first = script("const done = arguments[arguments.length - 1];"
                      "fetch('velmora://app/index.html').then((r) => r.text()).then((t) => done(JSON.parse("
                      "new DOMParser().parseFromString(t, 'text/html').getElementById('velmora-first').textContent)),"
                      " (e) => done('failed: ' + e));");
  EXPECT_EQ(first["get_settings"], settings) << first;
  EXPECT_EQ(first["get_profiles"], call({{"kind", "invoke"}, {"command", "get_profiles"}, {"args", Json::object()}}))
      << first;

  // The page may not show, hide or close the window: that is the core's business.
  EXPECT_EQ(call({{"kind", "shell"}, {"op", "window.hide"}}), (Json{{"error", "operation window.hide is not allowed"}}));
  EXPECT_TRUE(shown());

  // Events reach the page's listener: the global shortcut sends "quick-switch", once.
  eval("(() => { const listener = window.__VELMORA__; const deliver = listener.dispatch.bind(listener);"
       " window.__seen = []; listener.dispatch = (m) => { window.__seen.push(m); deliver(m); }; return true; })()");
  ASSERT_TRUE(xdotool({"key", "super+ctrl+g"}));
  Json quick_switch = Json::array({{{"event", "quick-switch"}, {"payload", nullptr}}});
  EXPECT_TRUE(wait_until([&] { return eval("window.__seen") == quick_switch; }, 10s)) << eval("window.__seen");
}

TEST_F(DesktopDriver, ATerminalActivationReachesTheRunningWindow) {
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app')") == true; }, 20s));
  Json profiles = Json::array({{{"id", "a"}, {"name", "Ana Terminal"}, {"email", "ana@x.example"}}});
  ASSERT_EQ(call({{"kind", "invoke"}, {"command", "save_profiles"}, {"args", {{"profiles", profiles}}}}),
            (Json{{"ok", nullptr}}));
  eval("(() => { const listener = window.__VELMORA__; const deliver = listener.dispatch.bind(listener);"
       " window.__seen = []; listener.dispatch = (m) => { window.__seen.push(m); deliver(m); }; return true; })()");

  auto& use = launch({"use", "Ana Terminal", "--yes"});
  EXPECT_EQ(use.wait(20s), 0) << use.output();
  Json activated = Json::array({{{"event", "profile-activated"}, {"payload", "Ana Terminal"}}});
  EXPECT_TRUE(wait_until([&] { return eval("window.__seen") == activated; }, 10s)) << eval("window.__seen");
  // The window reads git again: the terminal's profile is the one it now calls active.
  auto active = call({{"kind", "invoke"}, {"command", "get_active_profile"}, {"args", Json::object()}});
  EXPECT_EQ(active["ok"]["matchedProfileId"], "a") << active;
}

TEST_F(DesktopDriver, RestartStartsTheSameProgramAgainInPlace) {
  auto before = wait_window("Velmora");
  ASSERT_TRUE(before);
  auto pid = window_pid(*before);
  ASSERT_TRUE(pid);
  // The command never answers: its process is replaced. Give up on the answer quickly.
  http(port, "POST", "/session/" + session + "/timeouts", Json{{"script", 1000}});
  auto asked = std::async(std::launch::async, [&] {
    return call({{"kind", "invoke"}, {"command", "restart_app"}, {"args", Json::object()}});
  });
  // The old image's window goes with its X connection; the new image shows its own (the
  // X server may well hand out the same window id again).
  EXPECT_TRUE(wait_until([&] { return !shown(); }, 20s));
  auto after = wait_window("Velmora", 30s);
  ASSERT_TRUE(after);
  EXPECT_EQ(window_pid(*after), pid);
  // The old image's helper processes are reaped by the new one, not left as zombies.
  auto zombies = [&] {
    int count = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::string stat = read_file(e.path() / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      count += state == "Z" && ppid == *pid;
    }
    return count;
  };
  EXPECT_TRUE(wait_until([&] { return zombies() == 0; }, 15s)) << zombies() << " zombies";
  asked.wait();
}

TEST_F(DesktopDriver, FolderDialogAnswersNullWhenCancelled) {
  // A call made before the page has replaced the blank start page dies with that page.
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app')") == true; }, 20s));
  auto answer = std::async(std::launch::async, [&] {
    return call({{"kind", "invoke"}, {"command", "select_directory"}, {"args", Json::object()}});
  });
  auto dialog = wait_window("Select Folder", 20s);
  ASSERT_TRUE(dialog);
  focus(*dialog);
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answer.get(), (Json{{"ok", nullptr}}));
}

// Without a panel to show the icon, closing ends the program: the page says so, and why.
class DesktopWithoutTray : public DesktopDriver {
 protected:
  void before_launch() override { stop_tray_host(); }
};

// It follows the panel: gone once one starts (autostart often comes first), back when it quits.
TEST_F(DesktopWithoutTray, ThePageSaysWhyClosingEndsTheProgramWhileNoTrayHostIsThere) {
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app')") == true; }, 20s));
  const std::string notice = "document.querySelector('.tray-notice')?.textContent ?? ''";
  const std::string expected =
      "The tray icon cannot be shown: nothing on this desktop shows tray icons (no StatusNotifierWatcher). "
      "Closing the window ends Velmora.";
  EXPECT_TRUE(wait_until([&] { return eval(notice) != ""; }, 10s));
  EXPECT_EQ(eval(notice), expected);
  EXPECT_TRUE(screenshot(fs::path(VELMORA_SCREENSHOT_DIR) / "desktop-no-tray-notice.png"));

  start_tray_host();
  EXPECT_TRUE(wait_until([&] { return eval(notice) == ""; }, 10s)) << eval(notice);
  stop_tray_host();
  EXPECT_TRUE(wait_until([&] { return eval(notice) == expected; }, 10s)) << eval(notice);
}

// ---- the profile list in the real window ------------------------------------------------

class DesktopProfiles : public DesktopDriver {
 protected:
  void before_launch() override {
    write_file(root / "data/com.tarnwick.velmora/profiles.json", Json::array({
        {{"id", "p-ada"}, {"name", "Ada Lovelace"}, {"email", "ada@example.org"}},
        {{"id", "p-work"}, {"name", "Ada at Work"}, {"email", "ada@engines.example"}, {"editor", "nano"},
         {"pushDefault", "current"}, {"directories", Json::array({"~/work"})}},
    }).dump(2));
  }
};

TEST_F(DesktopProfiles, ActivateThroughThePreviewChangesTheGlobalConfiguration) {
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w);
  const std::string names = "JSON.stringify([...document.querySelectorAll('.profile-row .row-name')].map((e) => e.textContent))";
  ASSERT_TRUE(wait_until([&] { return eval(names) == R"(["Ada Lovelace","Ada at Work"])"; }, 30s)) << eval(names);
  const std::string active = "document.querySelector('.profile-row.is-active .row-name')?.textContent ?? ''";
  EXPECT_TRUE(wait_until([&] { return eval(active) == "Ada Lovelace"; }, 10s)) << eval(active);
  ASSERT_TRUE(click("//li[contains(@class,'profile-row')][.//h3[text()='Ada at Work']]//button[text()='Activate']"));
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.diff-modal')") == true; }, 10s));
  EXPECT_EQ(eval("document.querySelector('.diff-count').textContent"), "4 settings will change.");
  EXPECT_EQ(eval("document.activeElement.textContent"), "Activate");
  std::this_thread::sleep_for(500ms);  // the box's rise
  EXPECT_TRUE(screenshot(fs::path(VELMORA_SCREENSHOT_DIR) / "desktop-preview.png"));

  ASSERT_TRUE(click("//div[@role='dialog']//button[text()='Activate']"));
  // The row turns active once the core has answered, that is after its last write.
  EXPECT_TRUE(wait_until([&] { return eval(active) == "Ada at Work"; }, 20s)) << eval(active);
  std::string config = read_file(root / "home/.gitconfig");
  for (auto line : {"name = Ada at Work", "email = ada@engines.example", "editor = nano", "default = current"})
    EXPECT_NE(config.find(line), std::string::npos) << line << " in\n" << config;
  EXPECT_EQ(eval("[...document.querySelectorAll('.toast-message')].map((e) => e.textContent).join('|')"),
            "Profile \"Ada at Work\" activated");
}

// WebKit does not make a scrolling box focusable by itself, as Chromium does: the page must.
TEST_F(DesktopProfiles, TabReachesThePreviewsScrollingTable) {
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w);
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app[data-ready]')") == true; }, 30s));
  ASSERT_TRUE(click("//li[contains(@class,'profile-row')][.//h3[text()='Ada at Work']]//button[text()='Activate']"));
  ASSERT_TRUE(wait_until([&] { return eval("document.activeElement?.textContent ?? ''") == "Activate"; }, 10s));
  // From Activate round to the close button, then on to the table, pressed as a person would.
  focus(*w);
  ASSERT_TRUE(xdotool({"key", "Tab"}));
  ASSERT_TRUE(xdotool({"key", "Tab"}));
  const std::string at = "document.activeElement === document.querySelector('.diff-modal .diff-scroll')";
  EXPECT_TRUE(wait_until([&] { return eval(at) == true; }, 10s)) << eval("document.activeElement?.outerHTML.slice(0, 80)");
  EXPECT_EQ(eval("document.activeElement.getAttribute('role') + ': ' + document.activeElement.getAttribute('aria-label')"),
            "region: Setting changes");
}

// ---- a draft keeps the page ---------------------------------------------------------------

class DesktopDraft : public DesktopDriver {
 protected:
  void before_launch() override {
    settings({{"trayEnabled", true}, {"runInBackground", true}});
    launch_env["VELMORA_PAGE_GRACE_MS"] = "500";
  }
  pid_t app_pid() {
    auto w = find_window("Velmora");
    auto pid = w ? window_pid(*w) : std::nullopt;
    return pid ? static_cast<pid_t>(*pid) : -1;
  }
};

TEST_F(DesktopDraft, AnOpenEditorKeepsThePageOfAHiddenWindow) {
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w);
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app')") == true; }, 30s));
  pid_t pid = app_pid();
  ASSERT_TRUE(click("//button[contains(@class,'btn-new')]"));
  ASSERT_TRUE(wait_until([&] { return eval("!!document.getElementById('pf-name')") == true; }, 10s));
  // Something typed, then the window closed to the tray.
  eval("(() => { const f = document.getElementById('pf-name'); f.value = 'Draft'; "
       "f.dispatchEvent(new Event('input', { bubbles: true })); return true; })()");
  ask_to_close(*w);
  ASSERT_TRUE(wait_until([&] { return !shown(); }, 10s));
  std::this_thread::sleep_for(3s);  // six times the grace
  EXPECT_TRUE(has_web_process(pid)) << ::testing::PrintToString(descendants(pid));
  EXPECT_EQ(eval("document.getElementById('pf-name')?.value"), "Draft");

  // The draft given up, the page goes after the grace.
  ASSERT_TRUE(click("//div[@role='dialog']//button[text()='Cancel']"));
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.confirm-modal')") == true; }, 10s));
  ASSERT_TRUE(click("//div[@role='dialog']//button[text()='Discard']"));
  EXPECT_TRUE(wait_until([&] { return !has_web_process(pid); }, 20s)) << ::testing::PrintToString(descendants(pid));
}

// ---- closing with unsaved changes --------------------------------------------------------

class DesktopUnsaved : public DesktopDraft {
 protected:
  void before_launch() override { settings({{"trayEnabled", true}, {"runInBackground", false}}); }
};

// Closing would end the program: the close button and Ctrl+Q ask the page's editor first.
TEST_F(DesktopUnsaved, CloseAndCtrlQAskBeforeTypedWorkIsLost) {
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w);
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app[data-ready]')") == true; }, 30s));
  pid_t pid = app_pid();
  ASSERT_TRUE(click("//button[contains(@class,'btn-new')]"));
  ASSERT_TRUE(wait_until([&] { return eval("!!document.getElementById('pf-name')") == true; }, 10s));
  eval("(() => { const f = document.getElementById('pf-name'); f.value = 'Half typed'; "
       "f.dispatchEvent(new Event('input', { bubbles: true })); return true; })()");
  const std::string question = "document.querySelector('.confirm-modal .dialog-title')?.textContent ?? ''";

  ask_to_close(*w);
  ASSERT_TRUE(wait_until([&] { return eval(question) == "Discard the new profile?"; }, 10s)) << eval(question);
  std::this_thread::sleep_for(500ms);  // the box's rise
  EXPECT_TRUE(screenshot(fs::path(VELMORA_SCREENSHOT_DIR) / "desktop-close-asks-discard.png"));
  EXPECT_TRUE(shown());
  ASSERT_TRUE(click("//div[@role='dialog']//button[text()='Keep editing']"));
  ASSERT_TRUE(wait_until([&] { return eval(question) == ""; }, 10s));
  EXPECT_EQ(eval("document.getElementById('pf-name')?.value"), "Half typed");
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shown());
  EXPECT_EQ(app_pid(), pid);

  focus(*w);
  ASSERT_TRUE(xdotool({"key", "ctrl+q"}));
  ASSERT_TRUE(wait_until([&] { return eval(question) == "Discard the new profile?"; }, 10s)) << eval(question);
  // The program may end before the driver hears back from the click.
  (void)click("//div[@role='dialog']//button[text()='Discard']");
  EXPECT_TRUE(wait_until([&] { return !find_window("Velmora"); }, 10s)) << "the quit it asked about goes on";
}

// ---- the global shortcut from the settings dialog -----------------------------------------

TEST_F(DesktopProfiles, ShortcutRecordedInSettingsShowsTheWindowWithTheQuickSwitcher) {
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w);
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app[data-ready]')") == true; }, 30s));
  ASSERT_TRUE(click("//div[@role='toolbar']//button[text()='Settings']"));
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.settings-modal')") == true; }, 10s));
  ASSERT_TRUE(click("//div[@role='dialog']//button[text()='Record']"));
  const std::string shortcut = "document.querySelector('.shortcut-display').textContent";
  ASSERT_TRUE(wait_until([&] { return eval(shortcut) == "Press the new shortcut…"; }, 10s));

  // Recorded from a real key press in the window, as the person would.
  focus(*w);
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+k"}));
  // Shown in the keyboard's own words; stored as the core reads it.
  ASSERT_TRUE(wait_until([&] { return eval(shortcut) == "Ctrl+Alt+K"; }, 10s)) << eval(shortcut);
  ASSERT_TRUE(click("//div[@role='dialog']//button[text()='Save']"));
  const fs::path settings = root / "data/com.tarnwick.velmora/settings.json";
  ASSERT_TRUE(wait_until([&] { return read_file(settings).find("\"Control+Alt+K\"") != std::string::npos; }, 10s))
      << read_file(settings);
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.settings-modal')") == false; }, 10s));

  // Closed into the background (tray and background running are on), then called back.
  ask_to_close(*w);
  ASSERT_TRUE(wait_until([&] { return !shown(); }, 10s));
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+k"}));
  EXPECT_TRUE(wait_until([&] { return shown(); }, 10s));
  const std::string focused = "document.activeElement?.getAttribute('aria-label') ?? ''";
  EXPECT_TRUE(wait_until([&] { return eval(focused) == "Filter profiles"; }, 10s)) << eval(focused);
  EXPECT_EQ(eval("document.querySelector('.quick-switch .qs-item:not(:disabled)')?.textContent ?? ''"),
            "Ada at Workada@engines.example");
}

}  // namespace
}  // namespace velmora::testing
