// The running application as every part of the core sees it: the platform shell it runs
// in and the little process-wide state there is. Below everything that uses it.
#pragma once

#include <atomic>

#include "platform.hpp"

namespace velmora {

// An end of the application waiting on the user's answer about unsaved changes: a close
// (the window's close button, Ctrl+Q, the desktop's quit action), which hides instead while
// running in the background, or the tray's quit, which ends it whatever the settings.
enum class EndRequest { NotAsked, Close, Quit };

// Process-wide state. `busy`: true while one activation runs, taken by compare-and-swap and
// never waited on. `page_unsaved`: the page says it holds changes nobody has saved.
// `end_asked`: the end the page was asked to confirm, until it answers.
struct AppState {
  std::atomic<bool> busy{false};
  std::atomic<bool> page_unsaved{false};
  std::atomic<EndRequest> end_asked{EndRequest::NotAsked};
};

// The application handle that commands, the tray and start-up receive.
struct App {
  Shell& shell;
  AppState& state;
};

// The activation protocol, shared by the update command and the tray's quick switch:
//   1. try_acquire_busy; on false answer "Another operation is in progress", touch nothing;
//   2. the activation and its folder-rule resync on the blocking pool;
//   3. release_busy;
//   4. only then emit events and rebuild the tray.
// Detection never takes the flag; it only loads it and answers the busy stand-by record.
inline bool try_acquire_busy(AppState& state) {
  bool expected = false;
  return state.busy.compare_exchange_strong(expected, true, std::memory_order_seq_cst);
}
inline void release_busy(AppState& state) { state.busy.store(false, std::memory_order_seq_cst); }

// Set just before the tray's quit item or a restart ends the process; never reset. The
// quit guard (quit_guard) reads it; it lives here so that the tray, which sets it, need not
// depend on the guard, which depends on the tray.
inline std::atomic<bool> QUIT_ALLOWED{false};

}  // namespace velmora
