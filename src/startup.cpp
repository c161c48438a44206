#include "startup.hpp"

#include <algorithm>
#include <ostream>

#include "quit_guard.hpp"
#include "base/atomic_write.hpp"
#include "config_journal.hpp"
#include "identity.hpp"
#include "migrate.hpp"
#include "rules.hpp"
#include "settings.hpp"
#include "base/std_streams.hpp"
#include "storage.hpp"
#include "runtime_settings.hpp"
#include "window_policy.hpp"
#include "writer_lock.hpp"

namespace velmora {

namespace {

// The list and the rules may have been left apart: a crash between replacing profiles.json
// and rewriting the rules, a kill during a save, another process's failed sync. Every
// start brings the rules back in step with the stored list.
void bring_files_in_step() {
  // Without the lock another process is writing: creating or migrating profiles.json now
  // could replace the list it is saving. It brings the rules in step itself.
  auto lock = acquire_writer_lock();
  if (!lock) {
    err_stream() << "Folder rules warning: " << lock.error() << "\n";
    return;
  }
  if (auto finished = finish_interrupted_writes(); !finished) err_stream() << "Folder rules warning: " << finished.error() << "\n";
  if (auto dir = data_dir()) remove_stale_temporary_files(*dir);
  if (auto m = migrate_from_electron_if_needed(); !m) err_stream() << "Migration warning: " << m.error() << "\n";
  if (auto e = ensure_initial_profile(); !e) err_stream() << "Initial profile warning: " << e.error() << "\n";
  auto profiles = load_profiles();
  if (!profiles) return;
  if (auto report = sync_rules(*profiles); !report.warnings.empty())
    err_stream() << "Folder rules warning: " << report.text() << "\n";
}

}  // namespace

void startup(App& app, std::span<const std::string> args) {
  bring_files_in_step();
  AppSettings settings = load_settings();
  bool show_marker = take_show_on_next_launch();
  bool background_arg = std::ranges::find(args, std::string("--background")) != args.end();
  // Hidden only where the icon will be seen; otherwise nothing would lead back to the window.
  bool start_hidden = background_arg && settings.tray_enabled && settings.run_in_background && !show_marker &&
                      app.shell.tray_host();

  Appearance theme = settings.theme == ThemeMode::Light  ? Appearance::Light
                     : settings.theme == ThemeMode::Dark ? Appearance::Dark
                                                         : Appearance::System;
  app.shell.set_app_appearance(theme);
  if (app.shell.window_exists()) {
    app.shell.set_window_appearance(theme);
    Appearance effective = theme;
    if (theme == Appearance::System) effective = app.shell.window_appearance().value_or(Appearance::Light);
    app.shell.set_background_color(effective == Appearance::Dark ? Rgb{14, 17, 23} : Rgb{238, 241, 244});
    app.shell.show_window();
    if (start_hidden) app.shell.hide_window();
    else app.shell.focus_window();
  }
  if (auto applied = apply_runtime_settings(app, settings); !applied)
    err_stream() << "Runtime settings warning: " << applied.error() << "\n";
  if (start_hidden) apply_background_policy(app, settings);
  install_quit_guard(app);
}

}  // namespace velmora
