/*
 * Decides what happens to the main window and the application when the user closes, hides, reopens
 * or quits. With background running in force, closing hides the window; otherwise it ends the
 * application. If the page has unsaved changes, the end is stored in app.state, the page is asked,
 * and on_end_answer later carries it out or drops it.
 */
#include "window_policy.hpp"

#include <algorithm>

#include "settings.hpp"

namespace velmora {

namespace {

bool background_in_force(const AppSettings& s) { return s.tray_enabled && s.run_in_background; }

}  // namespace

WindowSize first_window_size(WindowSize work_area) {
  // A 1280 x 700 work area gives 1000 x 700. One of 640 x 480 gives 720 x 520, as the minimum wins
  // over the room.
  auto fit = [](int wanted, int room, int least) { return room > 0 ? std::max(least, std::min(wanted, room)) : wanted; };
  return {fit(kFirstWindowSize.width, work_area.width, kSmallestWindowSize.width),
          fit(kFirstWindowSize.height, work_area.height, kSmallestWindowSize.height)};
}

void show_main_window(App& app) {
  // Set before the window test, so the normal policy returns even when there is no window to show.
  app.shell.set_activation_policy(ActivationPolicy::Regular);
  if (!app.shell.window_exists()) return;
  app.shell.unminimize_window();
  app.shell.show_window();
  app.shell.focus_window();
  app.shell.eval_script(kReloadBlankPage);
}

void hide_main_window(App& app) {
  if (app.shell.window_exists()) app.shell.hide_window();
  if (runs_in_background(app)) app.shell.set_activation_policy(ActivationPolicy::Accessory);
}

bool runs_in_background(App& app) {
  // The icon must really be on the desktop: without a tray host a hidden window could
  // never be reached again.
  return background_in_force(load_settings()) && app.shell.tray_exists() && app.shell.tray_host();
}

void apply_background_policy(App& app, const AppSettings& settings) {
  // Takes the caller's settings and does not load them, and unlike runs_in_background does not ask
  // about the tray.
  bool hidden = app.shell.window_exists() && app.shell.window_visible() == false;
  app.shell.set_activation_policy(background_in_force(settings) && hidden ? ActivationPolicy::Accessory
                                                                          : ActivationPolicy::Regular);
}

void handle_shortcut_event(App& app, KeyState state) {
  // The release is ignored, so one press and release opens the switcher once.
  if (state != KeyState::Pressed) return;
  show_main_window(app);
  app.shell.emit("quick-switch", nullptr);
}

bool on_close_requested(App& app) {
  // Hidden, the page keeps its draft (keep_page_alive): only an end can lose it.
  if (!runs_in_background(app)) return !ask_before_ending(app, EndRequest::Close);
  hide_main_window(app);
  return false;
}

bool ask_before_ending(App& app, EndRequest what) {
  // Without a window there is no page to reply, and the end would wait for ever.
  if (!app.state.page_unsaved.load() || !app.shell.window_exists()) return false;
  // Asked again (a second click on the close button): the page asks once, on top.
  app.state.end_asked.store(what);
  show_main_window(app);
  app.shell.emit("end-requested", nullptr);
  return true;
}

void on_end_answer(App& app, bool discard) {
  // Reading and clearing in one step lets an answer count only once; a second one finds NotAsked.
  EndRequest what = app.state.end_asked.exchange(EndRequest::NotAsked);
  if (!discard || what == EndRequest::NotAsked) return;
  // The discarded changes no longer count, so the next request to end does not ask about them
  // again.
  app.state.page_unsaved.store(false);
  if (what == EndRequest::Quit) {
    QUIT_ALLOWED.store(true);
    app.shell.exit(0);
  } else if (runs_in_background(app)) {
    hide_main_window(app);
  } else {
    app.shell.exit(0);
  }
}

void on_reopen(App& app) { show_main_window(app); }

void on_second_launch(App& app) { show_main_window(app); }

void on_tray_host_changed(App& app) { app.shell.emit("tray-host", nullptr); }

}  // namespace velmora
