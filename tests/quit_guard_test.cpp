#include "quit_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>

#include "settings.hpp"
#include "headless/shell.hpp"
#include "support.hpp"
#include "tray.hpp"
#include "window_policy.hpp"

namespace velmora {
namespace {

using testing::TempHome;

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

  Instance& fresh() { return *instances.emplace_back(std::make_unique<Instance>()); }

  void SetUp() override {
    TempHome::SetUp();
    APP.reset();
    QUIT_ALLOWED = false;
  }
  void TearDown() override {
    APP.reset();
    QUIT_ALLOWED = false;
    TempHome::TearDown();
  }

  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
};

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
    APP.reset();
    if (c.installed) install_quit_guard(i.app);
    QUIT_ALLOWED = c.quit_allowed;

    EXPECT_EQ(application_should_terminate(c.session_ending), c.terminates);
    if (!c.terminates) {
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
  ASSERT_NE(APP.get(), nullptr);
  EXPECT_EQ(&APP.get()->shell, &first.shell);
}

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

}  // namespace
}  // namespace velmora
