/*
 * Decides whether a quit request ends the process or only hides the window, working from a heap
 * copy of the application handle that install_quit_guard has to store first.
 */
#include "quit_guard.hpp"

#include <ostream>
#include <system_error>
#include <thread>

#include "base/std_streams.hpp"
#include "window_policy.hpp"

namespace velmora {

bool AppCell::set(const App& app) {
  App* fresh = new App(app);
  App* expected = nullptr;
  // Swapping only from null lets one caller win even when threads race; a loser frees its own
  // copy.
  if (value.compare_exchange_strong(expected, fresh)) return true;
  delete fresh;
  return false;
}

App* AppCell::get() const { return value.load(); }

void AppCell::reset() { delete value.exchange(nullptr); }

void install_quit_guard(App& app, QuitHook hook) {
  APP.set(app);
  switch (hook) {
    case QuitHook::Installed: break;
    case QuitHook::NoDelegate: err_stream() << "Quit guard: no app delegate\n"; break;
    case QuitHook::DelegateAlreadyHandles:
      err_stream() << "Quit guard: delegate already handles applicationShouldTerminate:\n";
      break;
  }
}

bool application_should_terminate(bool session_ending) {
  if (QUIT_ALLOWED.load()) return true;
  if (session_ending) return true;
  App* cell = APP.get();
  // Without a stored handle there is no window to hide, so the quit goes ahead.
  if (!cell) return true;
  if (!runs_in_background(*cell)) return !ask_before_ending(*cell, EndRequest::Close);
  // Copied by value, because the detached thread can outlive this call.
  App app = *cell;
  try {
    std::thread([app]() mutable { hide_main_window(app); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the event loop runs the job once the quit handling is over.
    app.shell.run_on_main([app]() mutable { hide_main_window(app); });
  }
  return false;
}

}  // namespace velmora
