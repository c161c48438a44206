/*
 * Checks how settings travel between AppSettings and a JSON file in a temporary data folder.
 * Loading always yields settings: a missing or undecodable file gives the defaults silently, while
 * text that breaks the strict rules adds one warning line on standard error. Saving refuses a bad
 * shortcut before anything is written and returns the reason as an error. The same folder holds a
 * marker file whose mere presence is a request, used up by the first take.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

constexpr const char* kWarning = "Settings parse warning (using defaults for bad fields): ";

class Settings : public TempHome {
 protected:
  fs::path file() const { return data_dir() / "settings.json"; }
  fs::path marker() const { return data_dir() / "show-on-next-launch"; }

  // Loads with standard error captured.
  AppSettings load(std::string& err) {
    ::testing::internal::CaptureStderr();
    AppSettings s = load_settings();
    err = ::testing::internal::GetCapturedStderr();
    return s;
  }
};

TEST_F(Settings, NoFileGivesTheDefaults) {
  std::string err;
  AppSettings s = load(err);
  EXPECT_EQ(err, "");
  // The fields are spelled out because comparing with AppSettings{} alone would not notice a
  // changed default.
  EXPECT_EQ(s.theme, ThemeMode::System);
  EXPECT_FALSE(s.launch_at_login);
  EXPECT_TRUE(s.tray_enabled);
  EXPECT_TRUE(s.run_in_background);
  EXPECT_EQ(s.global_shortcut, "Command+Control+G");
  EXPECT_FALSE(s.show_profile_in_menu_bar);
  EXPECT_EQ(s, AppSettings{});
  EXPECT_FALSE(fs::exists(file()));
}

// One bad field puts the whole file back to the defaults: an unknown theme beside a true
// launchAtLogin still loads launchAtLogin as false. Among these cases only the repeated key keeps
// the file's values and warns as well. Unknown keys are ignored, and an empty file warns where a
// missing one does not.
TEST_F(Settings, ReadingRules) {
  auto with = [](auto change) {
    AppSettings s;
    change(s);
    return s;
  };
  const AppSettings defaults;
  struct {
    std::string content;
    AppSettings expected;
    std::string warning;  // start of the standard-error line; empty: none
  } cases[] = {
      {R"({"theme":"dark"})", with([](AppSettings& s) { s.theme = ThemeMode::Dark; }), ""},
      {R"({"showProfileInMenuBar":true,"future":{"a":[1]},"globalShortcut":"","theme":"light",)"
       R"("runInBackground":false,"trayEnabled":false,"launchAtLogin":true})",
       {ThemeMode::Light, true, false, false, "", true}, ""},
      {"{}", defaults, ""},
      {R"({"theme":"blue","launchAtLogin":true,"globalShortcut":"F5"})", defaults,
       std::string(kWarning) + R"(unknown theme "blue": expected "light", "dark" or "system")"},
      {R"({"theme":"Dark"})", defaults, std::string(kWarning) + R"(unknown theme "Dark")"},
      // The strict reader refuses the repeated key; the generic one keeps the last value.
      {R"({"trayEnabled":true,"theme":"dark","trayEnabled":false})",
       with([](AppSettings& s) { s.theme = ThemeMode::Dark, s.tray_enabled = false; }),
       std::string(kWarning) + R"(duplicate key "trayEnabled")"},
      {R"({"trayEnabled":"yes","theme":"dark"})", defaults,
       std::string(kWarning) + R"(invalid type for key "trayEnabled": expected a boolean, found a string)"},
      {R"({"globalShortcut":null})", defaults, std::string(kWarning) + R"(invalid type for key "globalShortcut")"},
      {R"({"launchAtLogin":1})", defaults, std::string(kWarning) + R"(invalid type for key "launchAtLogin")"},
      {R"({"theme":["dark"]})", defaults, std::string(kWarning) + R"(invalid type for key "theme")"},
      {R"([{"theme":"dark"}])", defaults, std::string(kWarning) + "expected a settings object, found an array"},
      {R"({"theme":"dark",})", defaults, kWarning},
      {"", defaults, kWarning},
      // Not UTF-8: unreadable, so defaults without a word.
      {"{\"globalShortcut\":\"\xff\"}", defaults, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(file(), c.content);
    std::string err;
    EXPECT_EQ(load(err), c.expected);
    if (c.warning.empty()) {
      EXPECT_EQ(err, "");
    } else {
      // Only the start is compared, since more detail may follow it. The next two checks hold the
      // message to a single line.
      EXPECT_TRUE(err.starts_with(c.warning)) << err;
      EXPECT_EQ(std::ranges::count(err, '\n'), 1) << err;
      EXPECT_TRUE(err.ends_with("\n")) << err;
    }
  }
}

TEST_F(Settings, SaveWritesTheExactLayoutAndKeepsTheShortcutAsReceived) {
  AppSettings s{ThemeMode::Dark, true, false, true, " Command+Control+G ", true};
  ASSERT_TRUE(save_settings(s));
  // The order of the keys, the two-space indent and the absence of a final newline are all part of
  // the comparison.
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"theme\": \"dark\",\n"
            "  \"launchAtLogin\": true,\n"
            "  \"trayEnabled\": false,\n"
            "  \"runInBackground\": true,\n"
            "  \"globalShortcut\": \" Command+Control+G \",\n"
            "  \"showProfileInMenuBar\": true\n"
            "}");
  EXPECT_EQ(load_settings(), s);

  // Blank text, even a tab with an ideographic space, is accepted without naming a key and is
  // stored unchanged, not trimmed to "".
  for (const char* blank : {"", "   ", "\t\u3000"}) {
    s.global_shortcut = blank;
    ASSERT_TRUE(save_settings(s)) << blank;
    EXPECT_EQ(load_settings().global_shortcut, blank);
  }
}

TEST_F(Settings, RefusedShortcutWritesNothing) {
  AppSettings s;
  // Surrounding spaces are dropped for the check and in the message, though a valid shortcut is
  // saved with them.
  s.global_shortcut = "  Control+Foo ";
  EXPECT_EQ(save_settings(s).error(), "Invalid global shortcut 'Control+Foo': unknown key 'Foo'");
  EXPECT_FALSE(fs::exists(file()));

  s.global_shortcut = "Control+Shift+K";
  ASSERT_TRUE(save_settings(s));
  const std::string before = read_file(file());

  // The theme differs too, so a write made before the shortcut check would show in the file.
  AppSettings bad = s;
  bad.theme = ThemeMode::Light;
  bad.global_shortcut = "Command+";
  EXPECT_EQ(save_settings(bad).error(), "Invalid global shortcut 'Command+': empty key after '+'");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(load_settings(), s);
}

TEST_F(Settings, MarkerIsTakenOnce) {
  EXPECT_FALSE(take_show_on_next_launch());
  // Two requests leave one marker, so a single take answers both and the next finds nothing.
  request_show_on_next_launch();
  request_show_on_next_launch();
  EXPECT_TRUE(fs::is_regular_file(marker()));
  EXPECT_EQ(read_file(marker()), "");
  EXPECT_TRUE(take_show_on_next_launch());
  EXPECT_FALSE(take_show_on_next_launch());
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Settings, UncreatableDataFolder) {
  // A file where the data folder's parent should be.
  write_file(root / "blocker", "");
  ::setenv("XDG_DATA_HOME", (root / "blocker").c_str(), 1);

  // A directory cannot be created beneath a regular file, so saving reports an error. Loading
  // treats this like a missing file and stays silent. The marker request gives no result to check,
  // so the take after it shows that no marker was left.
  auto saved = save_settings(AppSettings{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not create app data dir: ")) << saved.error();
  std::string err;
  EXPECT_EQ(load(err), AppSettings{});
  EXPECT_EQ(err, "");
  request_show_on_next_launch();
  EXPECT_FALSE(take_show_on_next_launch());
}

TEST_F(Settings, CommandForms) {
  // Keys missing from the JSON take their defaults, here true for trayEnabled and runInBackground,
  // and the leading space in " F5" is kept.
  auto s = settings_from_json(Json::parse(R"({"theme":"light","globalShortcut":" F5"})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (AppSettings{ThemeMode::Light, false, true, true, " F5", false}));

  // An absent warning is written as null, not left out.
  EXPECT_EQ(dump_compact(to_json(SaveSettingsResult{*s, std::nullopt})),
            R"({"settings":{"theme":"light","launchAtLogin":false,"trayEnabled":true,)"
            R"("runInBackground":true,"globalShortcut":" F5","showProfileInMenuBar":false},"warning":null})");
  EXPECT_EQ(to_json(SaveSettingsResult{*s, "Shortcut: x"})["warning"], "Shortcut: x");
}

}  // namespace
}  // namespace velmora
