// The window and running in the background: showing and hiding the window (and with it the
// Dock icon on macOS), whether closing it ends the application, and the global shortcut's
// press. Window calls never report failures to the user: the shell's answers are ignored.
// Any thread: window calls from elsewhere are requests to the event loop.
#pragma once

#include <string_view>

#include "app.hpp"
#include "platform.hpp"
#include "settings.hpp"

namespace velmora {

// Reloads the page when its root element is missing (a page that failed to start).
inline constexpr std::string_view kReloadBlankPage = "if (!document.querySelector('.app')) { location.reload(); }";

struct WindowSize {
  int width = 0, height = 0;
  bool operator==(const WindowSize&) const = default;
};
inline constexpr WindowSize kFirstWindowSize{1000, 800};
inline constexpr WindowSize kSmallestWindowSize{720, 520};
// The window's first size: the usual one, cut to the monitor's work area (the screen less its
// panels), as no window manager may be there to do it; never below the smallest the page
// lays out for. A work area of 0 x 0 (unknown) cuts nothing.
WindowSize first_window_size(WindowSize work_area);

void show_main_window(App& app);
// Also drops the Dock icon while background running is in force.
void hide_main_window(App& app);
// trayEnabled and runInBackground, the tray icon exists (hidden or not), and the desktop
// has a tray host to show it.
bool runs_in_background(App& app);
// Accessory only when background running is in force and the window is known hidden.
void apply_background_policy(App& app, const AppSettings& settings);
void handle_shortcut_event(App& app, KeyState state);
// True: let the window close (and with it the application): unless the application runs
// in the background, with its icon really on the desktop.
// Closing with unsaved changes in the page asks the page first (ask_before_ending).
bool on_close_requested(App& app);
// When ending now would lose changes the page holds: shows the window, asks the page
// ("end-requested"; it asks the user to keep editing or discard) and answers true, and the
// end waits for on_end_answer. False: nothing to lose, go on.
bool ask_before_ending(App& app, EndRequest what);
// The page's answer: a discard carries out the end it was asked about, anything else (or
// an answer nobody asked for) changes nothing.
void on_end_answer(App& app, bool discard);
void on_reopen(App& app);
void on_second_launch(App& app);
// A tray host came or went (a panel started after us, or one that quit): the page hears
// "tray-host" and asks again whether closing the window would end the application.
void on_tray_host_changed(App& app);

}  // namespace velmora
