#include "startup.hpp"

#include <algorithm>
#include <iostream>

#include "macos.hpp"
#include "migrate.hpp"
#include "settings.hpp"
#include "storage.hpp"
#include "tray.hpp"

namespace velmora {

void startup(App& app, std::span<const std::string> args) {
  if (auto m = migrate_from_electron_if_needed(); !m) std::cerr << "Migration warning: " << m.error() << "\n";
  if (auto e = ensure_initial_profile(); !e) std::cerr << "Initial profile warning: " << e.error() << "\n";
  AppSettings settings = load_settings();
  bool show_marker = take_show_on_next_launch();
  bool background_arg = std::ranges::find(args, std::string("--background")) != args.end();
  bool start_hidden = background_arg && settings.tray_enabled && settings.run_in_background && !show_marker;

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
    std::cerr << "Runtime settings warning: " << applied.error() << "\n";
  if (start_hidden) apply_background_policy(app, settings);
  install_quit_guard(app);
}

}  // namespace velmora
