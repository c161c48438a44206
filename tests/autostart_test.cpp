// Launch at login: the macOS login agent (driven on any system through an injected
// executable path inside a simulated bundle, with a fake launchctl) and the XDG
// autostart entry the other systems use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app.hpp"
#include "settings.hpp"
#include "desktop/autostart.hpp"
#include "headless/shell.hpp"
#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// The failure's text, "" on success.
std::string error_of(const std::expected<void, std::string>& r) { return r ? "" : r.error(); }

// Sets up both ways of registering. The paths handed to apply_autostart choose between them:
// in_bundle leads to the login agent below home, outside_bundle to the shell's XDG entry. The app
// is built from shell and state, so these two must stay declared before it.
class LoginItem : public TempHome {
 protected:
  HeadlessShell shell;
  AppState state;
  App app{shell, state};

  void SetUp() override {
    TempHome::SetUp();
    launchctl("");
  }

  // The space, the ampersand and the apostrophe are deliberate: they put the escaping of the path
  // to the test wherever this bundle is registered.
  fs::path bundle() const { return root / "Apps" / "Velmora & Co's.app"; }
  LoginItemPaths in_bundle() const { return {home, bundle() / "Contents" / "MacOS" / "velmora"}; }
  LoginItemPaths outside_bundle() const { return {home, root / "build" / "velmora"}; }
  fs::path agents() const { return home / "Library" / "LaunchAgents"; }
  fs::path agent() const { return agents() / "com.tarnwick.velmora.plist"; }
  fs::path legacy() const { return agents() / "Velmora.plist"; }
  fs::path xdg_entry() const { return root / "xdg-config" / "autostart" / "com.tarnwick.velmora.desktop"; }

  // A launchctl that notes its arguments, then runs `then`.
  void launchctl(const std::string& then) {
    // Each run appends one line with its arguments joined by spaces. As `then` comes last, its
    // exit status becomes that of launchctl; with an empty `then` the status is that of echo. The
    // log path stands in single quotes, so root must not contain an apostrophe.
    fake_program("launchctl", "echo \"$*\" >> '" + (root / "launchctl.log").string() + "'\n" + then);
  }
  // One entry per launchctl run, oldest first. Tests rely on an absent log giving an empty list.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(root / "launchctl.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Replacing a file by rename puts another inode under the same path even when the text is equal,
  // which a comparison of contents could not reveal. A missing file gives 0.
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The service is named within the graphical session of the current user: for user id 501 the
  // line is "enable gui/501/com.tarnwick.velmora".
  std::string enable_run() const { return "enable gui/" + std::to_string(::getuid()) + "/com.tarnwick.velmora"; }
};

TEST_F(LoginItem, EnablingWritesTheAgentOnceAndEnablesItForTheOwner) {
  ASSERT_TRUE(apply_autostart(app, true, in_bundle()));
  EXPECT_EQ(read_file(agent()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "  <dict>\n"
            "    <key>Label</key>\n"
            "    <string>com.tarnwick.velmora</string>\n"
            "    <key>ProgramArguments</key>\n"
            "    <array>\n"
            "      <string>/usr/bin/open</string>\n"
            "      <string>-g</string>\n"
            "      <string>-a</string>\n"
            "      <string>" + root.string() + "/Apps/Velmora &amp; Co's.app</string>\n"
            "      <string>--args</string>\n"
            "      <string>--background</string>\n"
            "    </array>\n"
            "    <key>RunAtLoad</key>\n"
            "    <true/>\n"
            "  </dict>\n"
            "</plist>\n");
  EXPECT_EQ(runs(), std::vector<std::string>{enable_run()});
  // The agent replaces the shell's own facility here, so registering must not go through both;
  // otherwise the program would be started twice at login.
  EXPECT_FALSE(shell.state().autostart_enabled);

  // Same place again: read and compared only.
  ino_t before = inode(agent());
  ASSERT_TRUE(apply_autostart(app, true, in_bundle()));
  EXPECT_EQ(inode(agent()), before);
  EXPECT_EQ(runs().size(), 1u);

  // A moved bundle is written again and enabled again.
  LoginItemPaths moved{home, root / "Elsewhere" / "Velmora.app" / "Contents" / "MacOS" / "velmora"};
  ASSERT_TRUE(apply_autostart(app, true, moved));
  // Only the path is checked, since the full text was compared above.
  EXPECT_NE(read_file(agent()).find("<string>" + root.string() + "/Elsewhere/Velmora.app</string>"), std::string::npos);
  EXPECT_EQ(runs(), (std::vector<std::string>{enable_run(), enable_run()}));
}

TEST(LoginAgentText, EscapesMarkupButNotApostrophes) {
  std::string text = launch_agent_plist("/A/<\"R&D\">'s.app");
  EXPECT_NE(text.find("      <string>/A/&lt;&quot;R&amp;D&quot;&gt;'s.app</string>\n"), std::string::npos) << text;
  // The agent text has 19 lines, each ended by a newline, so the count shows that escaping neither
  // adds nor swallows a line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19);
}

TEST_F(LoginItem, DisablingUnloadsAndRemovesTheAgent) {
  ASSERT_TRUE(apply_autostart(app, true, in_bundle()));
  ASSERT_TRUE(apply_autostart(app, false, in_bundle()));
  EXPECT_FALSE(fs::exists(agent()));
  // launchctl finds the job to unload through the agent's file, so the command needs the file's
  // path, unlike enabling, which uses the label.
  EXPECT_EQ(runs(), (std::vector<std::string>{enable_run(), "unload -w " + agent().string()}));
}

TEST_F(LoginItem, DisablingWithNothingRegisteredCreatesTheFolderAndRunsNothing) {
  ASSERT_TRUE(apply_autostart(app, false, in_bundle()));
  EXPECT_TRUE(fs::is_directory(agents()));
  EXPECT_TRUE(runs().empty());
}

TEST_F(LoginItem, LegacyAgentGoesOnEveryCall) {
  // The old agent is planted anew in each round, because the call before has removed it. Going
  // from on to off and on again covers calls that write, remove and rewrite the current agent.
  for (bool enabled : {true, false, true}) {
    SCOPED_TRACE(enabled);
    write_file(legacy(), "old");
    ASSERT_TRUE(apply_autostart(app, enabled, in_bundle()));
    EXPECT_FALSE(fs::exists(legacy()));
    auto r = runs();
    // Counted rather than compared with a whole list, because the other launchctl runs differ
    // between enabling and disabling.
    EXPECT_EQ(std::count(r.begin(), r.end(), "unload -w " + legacy().string()), 1);
    // Without this the next round would count the unload of this one as well.
    fs::remove(root / "launchctl.log");
  }
}

TEST_F(LoginItem, FailingEnableOnlyWarnsAndOnlyWithErrorOutput) {
  struct Case {
    // `then` is the tail of the fake script and `warning` the exact text expected on standard
    // error. A warning needs both a failing status and error output: status 3 alone is silent, and
    // so is chatter with status 0.
    std::string then, warning;
  } cases[] = {
      {"echo 'Bootstrap failed: 5' >&2; exit 3", "launchctl enable warning: Bootstrap failed: 5\n"},
      {"exit 3", ""},
      {"echo 'chatter' >&2; exit 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    // An agent already in place with the right text is not enabled again, so without the removal
    // the later cases would never reach launchctl.
    fs::remove(agent());
    launchctl(c.then);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(apply_autostart(app, true, in_bundle()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
  }
}

TEST_F(LoginItem, Failures) {
  write_file(root / "plain-file", "x");
  // In each case the failure comes before launchctl is run, which the empty log confirms after the
  // loop. The second case uses a regular file as home, so no folder can be created below it.
  struct Case {
    const char* what;
    LoginItemPaths paths;
    std::string message;  // a prefix when it ends with ": "
  } cases[] = {
      {"no home", {std::nullopt, in_bundle().executable}, "Could not resolve home directory"},
      {"agent folder blocked", {root / "plain-file", in_bundle().executable}, "Could not create LaunchAgents dir: "},
      {"bundle path not UTF-8", {home, root / "Bad\xff.app" / "Contents" / "MacOS" / "velmora"},
       "App bundle path is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = apply_autostart(app, true, c.paths);
    ASSERT_FALSE(r);
    // The reason given by the system follows such a prefix, and its wording is left open.
    if (c.message.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    else
      EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_TRUE(runs().empty());

  // launchctl missing: the agent is in place, but enabling it could not be attempted.
  empty_path();
  auto r = apply_autostart(app, true, in_bundle());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("launchctl enable failed: ")) << r.error();
  // The file is written before launchctl is tried, and a failure to start launchctl does not take
  // it back.
  EXPECT_TRUE(fs::exists(agent()));
}

TEST_F(LoginItem, OutsideABundleThePlatformFacilityServes) {
  // An executable outside a bundle and an unknown executable are treated alike.
  for (auto paths : {outside_bundle(), LoginItemPaths{home, std::nullopt}}) {
    ASSERT_TRUE(apply_autostart(app, true, paths));
    EXPECT_TRUE(shell.state().autostart_enabled);
    EXPECT_TRUE(fs::exists(xdg_entry()));
    ASSERT_TRUE(apply_autostart(app, false, paths));
    EXPECT_FALSE(shell.state().autostart_enabled);
    EXPECT_FALSE(fs::exists(xdg_entry()));
  }
  EXPECT_FALSE(fs::exists(home / "Library")) << "no LaunchAgents folder outside macOS";
  EXPECT_TRUE(runs().empty());

  // The shell's reason is passed on behind a fixed prefix.
  shell.fail_next("autostart_enable", "no session");
  EXPECT_EQ(error_of(apply_autostart(app, true, outside_bundle())), "Failed to enable launch at login: no session");
}

TEST_F(LoginItem, TheRunningTestProgramIsNotInABundle) {
  auto paths = login_item_paths();
  EXPECT_EQ(paths.home, home);
  ASSERT_TRUE(paths.executable);
  // Reading this link ties the test to systems with a Linux style /proc.
  EXPECT_EQ(*paths.executable, fs::read_symlink("/proc/self/exe"));
  // Called without paths, the function must find them by itself; the result should be the same as
  // for a program outside a bundle.
  ASSERT_TRUE(apply_autostart(app, true));
  EXPECT_TRUE(fs::exists(xdg_entry()));
  EXPECT_FALSE(fs::exists(home / "Library"));
}

TEST(LoginItemBundle, ThreeFolderTests) {
  // Each near miss under /Applications spoils one of the three folder names, and "MacOs" shows
  // that case counts. The bare name "velmora" has no parent folders to examine at all.
  struct Case {
    const char* executable;
    std::optional<fs::path> bundle;
  } cases[] = {
      {"/Applications/Velmora.app/Contents/MacOS/velmora", fs::path("/Applications/Velmora.app")},
      {"/Applications/Velmora.app/Contents/MacOs/velmora", std::nullopt},
      {"/Applications/Velmora.app/Content/MacOS/velmora", std::nullopt},
      {"/Applications/Velmora/Contents/MacOS/velmora", std::nullopt},
      {"/Applications/Velmora.apps/Contents/MacOS/velmora", std::nullopt},
      {"/usr/local/bin/velmora", std::nullopt},
      {"velmora", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_bundle_path(c.executable), c.bundle) << c.executable;
}

// --- XDG autostart entry ---

TEST_F(LoginItem, XdgEntryBothWays) {
  ASSERT_TRUE(xdg_autostart_enable("/opt/Velmora/velmora"));
  EXPECT_EQ(read_file(xdg_entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velmora\n"
            "Exec=\"/opt/Velmora/velmora\" --background\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(xdg_autostart_disable());
  EXPECT_FALSE(fs::exists(xdg_entry()));
  EXPECT_TRUE(xdg_autostart_disable()) << "nothing to remove is fine";

  ::unsetenv("XDG_CONFIG_HOME");
  // With the variable unset, the XDG rules fall back to .config in the home folder.
  ASSERT_TRUE(xdg_autostart_enable("/opt/Velmora/velmora"));
  EXPECT_TRUE(fs::exists(home / ".config" / "autostart" / "com.tarnwick.velmora.desktop"));
}

// Traced for one backslash: the quoting makes it two, the string escape four. A double quote
// becomes a backslash and a quote, then two backslashes and a quote. A percent sign gains no
// backslash, so only the first step changes it.
TEST(XdgExec, QuotesAndEscapesTheExecutable) {
  // Exec quoting escapes " ` $ \ inside the quotes and doubles %; the string-value escape
  // then doubles every backslash again.
  EXPECT_EQ(desktop_exec_argument("/opt/My Apps/ve\"l`m$o\\ra%f"), R"("/opt/My Apps/ve\\"l\\`m\\$o\\\\ra%%f")");
  // The entry is read line by line, so a raw newline would cut the Exec line in two. It becomes a
  // single backslash and n, which means that this backslash must not be doubled in turn.
  EXPECT_EQ(desktop_exec_argument("/a\nb"), R"("/a\nb")");
}

TEST_F(LoginItem, HeadlessShellUsesTheXdgEntryForItself) {
  ASSERT_TRUE(shell.autostart_enable());
  std::string entry = read_file(xdg_entry());
  // The newline at the end of the search text makes sure that nothing follows --background.
  EXPECT_NE(entry.find("Exec=" + desktop_exec_argument(fs::read_symlink("/proc/self/exe").native()) + " --background\n"),
            std::string::npos)
      << entry;
  ASSERT_TRUE(shell.autostart_disable());
  EXPECT_FALSE(fs::exists(xdg_entry()));
}

}  // namespace
}  // namespace velmora
