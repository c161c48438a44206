// The quit guard: while background running is in force a plain quit request (Ctrl+Q or the
// desktop's quit action; on macOS Command-Q, the application or Dock menu) only hides the
// window. The tray's quit item, a restart and a system log-out, restart or shut-down still
// end the process.
#pragma once

#include <atomic>

#include "app.hpp"

namespace velmora {

// The application handle for the platform's quit callback, which gets no context of its
// own. Written once: the first set wins.
struct AppCell {
  bool set(const App& app);
  App* get() const;
  void reset();  // tests only

  std::atomic<App*> value{nullptr};
};
inline AppCell APP;

// How the platform hooked its quit request. macOS adds a method to the application
// delegate's class, which fails without a delegate or when the class already answers
// it; platforms without a delegate ask application_should_terminate directly.
enum class QuitHook { Installed, NoDelegate, DelegateAlreadyHandles };

// Stores the handle; a hook that could not be added is reported on standard error and
// quitting keeps its default behaviour.
void install_quit_guard(App& app, QuitHook hook = QuitHook::Installed);

// True: terminate now. False: the quit is cancelled and the window is hidden from a thread
// of its own, since the platform is still inside its termination handling; or, when ending
// would lose changes the page holds, the page asks first (ask_before_ending).
// `session_ending`: the system is logging out, restarting or shutting down.
bool application_should_terminate(bool session_ending);

}  // namespace velmora
