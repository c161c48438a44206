/*
 * Checks what becomes of a request to end the application: let through, turned into hiding the
 * window, or held until the page has answered about unsaved changes. A test saves settings, builds
 * the tray if it needs one and installs the guard, then calls the close, terminate or tray entry
 * point and reads the result from the headless shell's recorded state. The page's side is played
 * by sending its messages through the real handler. APP and QUIT_ALLOWED are globals that outlive
 * a test, so the fixture clears them on both sides of it.
 */
#include "quit_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>

#include "settings.hpp"
#include "headless/shell.hpp"
#include "page/channel.hpp"
#include "support.hpp"
#include "tray.hpp"
#include "window_policy.hpp"

namespace velmora {
namespace {

using testing::TempHome;

// `app` is built from the two members above it, and members are initialised in declaration order,
// so `shell` and `state` must stay declared first.
struct Instance {
  HeadlessShell shell;
  AppState state;
  App app{shell, state};
};

class QuitGuard : public TempHome {
 protected:
  // The hiding thread is detached and may still be returning when a test ends, so the
  // shells it reaches live until the process ends.
  static inline std::deque<std::unique_ptr<Instance>> instances;

  // Instances are held by pointer, so a reference handed out here stays valid however many more
  // are added.
  Instance& fresh() { return *instances.emplace_back(std::make_unique<Instance>()); }

  void SetUp() override {
    TempHome::SetUp();
    // The first install wins, so a guard left by an earlier test would turn this one's install
    // into a no-op.
    APP.reset();
    QUIT_ALLOWED = false;
  }
  void TearDown() override {
    APP.reset();
    QUIT_ALLOWED = false;
    TempHome::TearDown();
  }

  // Polls for about five seconds (500 waits of 10 ms). The last call decides, so a condition that
  // comes true during the final sleep still counts.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
};

// The last row is the only one that must not terminate. The first five differ from it in exactly
// one flag, which shows that this flag alone is enough to let the quit through.
TEST_F(QuitGuard, DecidesInOrder) {
  struct Case {
    const char* what;
    bool quit_allowed, session_ending, installed, tray, run_in_background, terminates;
  } cases[] = {
      {"tray quit or restart", true, false, true, true, true, true},
      {"log-out, restart or shut-down", false, true, true, true, true, true},
      {"before the guard was installed", false, false, false, true, true, true},
      {"runInBackground off", false, false, true, true, false, true},
      {"tray icon never created", false, false, true, false, true, true},
      {"plain quit in the background", false, false, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instance& i = fresh();
    AppSettings s;
    s.run_in_background = c.run_in_background;
    ASSERT_TRUE(save_settings(s));
    if (c.tray) {
      ASSERT_TRUE(rebuild_tray(i.app));
    }
    show_main_window(i.app);
    // Drops the previous row's guard; without this the "before the guard was installed" row would
    // still find one.
    APP.reset();
    if (c.installed) install_quit_guard(i.app);
    QUIT_ALLOWED = c.quit_allowed;

    EXPECT_EQ(application_should_terminate(c.session_ending), c.terminates);
    if (!c.terminates) {
      // Hiding happens on another thread, so the policy is waited for. The window is then read
      // once, which relies on it being hidden no later than the policy changes.
      EXPECT_TRUE(eventually([&] { return i.shell.state().policy == ActivationPolicy::Accessory; }));
      EXPECT_FALSE(i.shell.state().window_visible);
    } else {
      EXPECT_TRUE(i.shell.state().window_visible);
    }
  }
}

TEST_F(QuitGuard, FirstInstallWins) {
  Instance& first = fresh();
  Instance& second = fresh();
  install_quit_guard(first.app);
  install_quit_guard(second.app);
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(APP.get(), nullptr);
  EXPECT_EQ(&APP.get()->shell, &first.shell);
}

// The hook's outcome is passed in, so its failures can be played through here. Even when the hook
// could not be added, APP is set to the new instance.
TEST_F(QuitGuard, HookThatCouldNotBeAddedIsReported) {
  struct Case {
    QuitHook hook;
    std::string line;
  } cases[] = {
      {QuitHook::Installed, ""},
      {QuitHook::NoDelegate, "Quit guard: no app delegate\n"},
      {QuitHook::DelegateAlreadyHandles, "Quit guard: delegate already handles applicationShouldTerminate:\n"},
  };
  for (const auto& c : cases) {
    Instance& i = fresh();
    APP.reset();
    ::testing::internal::CaptureStderr();
    install_quit_guard(i.app, c.hook);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(&APP.get()->shell, &i.shell);
  }
}

// The page's own words, through the channel the window serves it.
std::string page_says(App& app, const std::string& op, const std::string& args) {
  std::string answer;
  // `op` is put between quotes but `args` is pasted in as raw JSON: "window.unsaved" with
  // {"unsaved":true} gives {"kind":"shell","op":"window.unsaved","args":{"unsaved":true}}.
  handle_page_message(app, R"({"kind":"shell","op":")" + op + R"(","args":)" + args + "}",
                      [&](std::string text) { answer = std::move(text); });
  return answer;
}

// Counts over the shell's whole life, so a second question in the same instance reads 2, not 1.
long asked(const HeadlessShell& shell) {
  auto events = shell.state().events;
  return std::ranges::count_if(events, [](const auto& e) { return e.first == "end-requested"; });
}

// Every way of ending the application waits for the page while it holds unsaved changes:
// "keep editing" changes nothing, "discard" carries out that very end.
TEST_F(QuitGuard, UnsavedChangesInThePageAreAskedAboutBeforeAnyEnd) {
  // The tray rows return a fixed false, so for them the exit code and the number of questions are
  // what prove that the end was held back.
  struct Case {
    const char* what;
    bool background;
    std::function<bool(App&)> end;  // true: let it end now
  } cases[] = {
      {"close button", false, [](App& a) { return on_close_requested(a); }},
      {"Ctrl+Q or the desktop's quit", false, [](App&) { return application_should_terminate(false); }},
      {"tray quit", false, [](App& a) { on_tray_menu_event(a, "tray-quit"); return false; }},
      {"tray quit in the background", true, [](App& a) { on_tray_menu_event(a, "tray-quit"); return false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Instance& i = fresh();
    AppSettings s;
    s.run_in_background = c.background;
    ASSERT_TRUE(save_settings(s));
    ASSERT_TRUE(rebuild_tray(i.app));
    APP.reset();
    install_quit_guard(i.app);
    QUIT_ALLOWED = false;
    // Hidden first, so that a visible window below can only come from the question being put.
    i.shell.set_window_visible(false);
    ASSERT_EQ(page_says(i.app, "window.unsaved", R"({"unsaved":true})"), R"({"ok":null})");

    EXPECT_FALSE(c.end(i.app));
    EXPECT_FALSE(i.shell.state().exit_code);
    EXPECT_TRUE(i.shell.state().window_visible) << "the question is shown, not asked of a hidden window";
    EXPECT_EQ(asked(i.shell), 1);

    page_says(i.app, "window.end_answer", R"({"discard":false})");
    EXPECT_FALSE(i.shell.state().exit_code);
    EXPECT_TRUE(i.shell.state().window_visible);
    // An answer nobody asked for ends nothing.
    page_says(i.app, "window.end_answer", R"({"discard":true})");
    EXPECT_FALSE(i.shell.state().exit_code);

    // Asking a second time shows that "keep editing" left the page marked as unsaved.
    EXPECT_FALSE(c.end(i.app));
    EXPECT_EQ(asked(i.shell), 2);
    page_says(i.app, "window.end_answer", R"({"discard":true})");
    EXPECT_EQ(i.shell.state().exit_code, 0);
    EXPECT_FALSE(i.state.page_unsaved);
  }
}

TEST_F(QuitGuard, NothingUnsavedOrTheSessionEndingEndsAtOnce) {
  Instance& i = fresh();
  // With runInBackground off a close really ends the application, so true is the expected answer
  // below.
  ASSERT_TRUE(save_settings(AppSettings{.run_in_background = false}));
  install_quit_guard(i.app);
  EXPECT_TRUE(on_close_requested(i.app));
  EXPECT_TRUE(application_should_terminate(false));
  page_says(i.app, "window.unsaved", R"({"unsaved":true})");
  EXPECT_TRUE(application_should_terminate(true)) << "a log-out waits for nobody";
  page_says(i.app, "window.unsaved", R"({"unsaved":false})");
  EXPECT_TRUE(on_close_requested(i.app));
  // Covers the whole test, including the log-out that came while the page still held unsaved
  // changes.
  EXPECT_EQ(asked(i.shell), 0);
}

// Closed into the background the page keeps its draft: nothing to ask.
TEST_F(QuitGuard, ClosingIntoTheBackgroundKeepsTheDraftWithoutAsking) {
  Instance& i = fresh();
  ASSERT_TRUE(save_settings(AppSettings{}));
  ASSERT_TRUE(rebuild_tray(i.app));
  show_main_window(i.app);
  page_says(i.app, "window.unsaved", R"({"unsaved":true})");
  // False is also what a close waiting for an answer returns; the hidden window and the count of 0
  // tell the two apart.
  EXPECT_FALSE(on_close_requested(i.app));
  EXPECT_FALSE(i.shell.state().window_visible);
  EXPECT_EQ(asked(i.shell), 0);
}

}  // namespace
}  // namespace velmora
