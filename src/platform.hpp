// The one interface through which the core reaches the platform: the window, the
// application, events to the page, the tray icon, global shortcuts, native file dialogs,
// the login-item facility, the data folder and the main thread. A headless implementation
// records what it is asked; the GTK one puts it on screen. Window and tray-display calls
// never report failures: the core ignores them anyway.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "accelerator.hpp"

namespace velmora {

enum class ActivationPolicy { Regular, Accessory };
enum class Appearance { Light, Dark, System };
enum class KeyState { Pressed, Released };

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct MenuItem {
  enum class Kind { Text, Check, Separator };
  Kind kind = Kind::Text;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  bool operator==(const MenuItem&) const = default;
};

// The active profile's mark on the tray icon: not every panel shows the title, every one
// shows the icon.
struct TrayMark {
  std::string initial;  // one character of the profile's name, as typed
  Rgb colour;
  bool operator==(const TrayMark&) const = default;
};

struct TrayContent {
  std::vector<MenuItem> menu;
  std::string tooltip;
  std::string title;  // empty: no title beside the icon
  std::optional<TrayMark> mark;  // nothing: no profile is active
};

struct FileDialog {
  enum class Kind { ChooseFolder, OpenFile, SaveFile };
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  Kind kind = Kind::OpenFile;
  std::string title;
  std::vector<Filter> filters;
  std::optional<std::filesystem::path> start_folder;
  std::string preset_name;  // save dialogs: the proposed file name
};

// The path chosen, or nothing when the user cancelled.
using DialogAnswer = std::optional<std::filesystem::path>;

// What the platform tells the core. Set once while the application is assembled; the
// shell calls them on its main thread.
struct ShellHandlers {
  std::function<void()> ready;                       // event loop running: the start-up hook
  std::function<void(std::string_view)> menu_item;   // a tray menu item was chosen
  std::function<void()> tray_icon_activated;         // double click / secondary activation
  std::function<void(KeyState)> shortcut;            // a registered global shortcut
  std::function<bool()> close_requested;             // answer true to let the window close
  std::function<void()> reopen;                      // the running app was opened again
  std::function<void()> second_launch;               // another launch handed over to us
  std::function<void(std::string)> activated_elsewhere;  // another program activated this profile name
  std::function<void()> tray_host_changed;           // a tray host came or went (tray_host())
  std::function<bool(bool session_ending)> quit_requested;  // answer true to let it quit
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Window "main". Calls from other threads are requests carried out on the main thread.
  virtual bool window_exists() = 0;
  virtual void show_window() = 0;
  virtual void hide_window() = 0;
  virtual void unminimize_window() = 0;
  virtual void focus_window() = 0;
  virtual std::optional<bool> window_visible() = 0;           // nothing: the query failed
  virtual void set_window_appearance(Appearance) = 0;
  virtual std::optional<Appearance> window_appearance() = 0;  // Light or Dark as shown now
  virtual void set_background_color(Rgb) = 0;                  // window and web view
  virtual void eval_script(std::string_view script) = 0;
  // The page holds work the user has not saved (an open draft): while set, hiding the
  // window must not let go of the page.
  virtual void keep_page_alive(bool keep) = 0;
  // The page can act on keys now (the quick switcher's filter has the caret and its list):
  // keys the window held back since the quick switcher was asked for go to it, in order.
  virtual void page_takes_input() = 0;

  // Application.
  virtual void set_activation_policy(ActivationPolicy) = 0;
  virtual void set_app_appearance(Appearance) = 0;
  virtual void exit(int code) = 0;
  virtual void restart() = 0;  // the same executable, the same arguments

  // Events broadcast to the page.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  // The tray icon "main-tray". Errors are the platform's own text.
  virtual bool tray_exists() = 0;
  // Whether an icon would be seen: something on the desktop shows tray icons. Without one
  // the icon exists only on paper, and hiding the window would leave no way back to it.
  // The text says why not.
  virtual std::expected<void, std::string> tray_host() = 0;
  virtual std::expected<void, std::string> tray_create(const TrayContent&) = 0;
  virtual std::expected<void, std::string> tray_set_menu(const std::vector<MenuItem>&) = 0;
  virtual std::expected<void, std::string> tray_set_tooltip(const std::string&) = 0;
  virtual std::expected<void, std::string> tray_set_title(const std::string&) = 0;
  virtual std::expected<void, std::string> tray_set_mark(const std::optional<TrayMark>&) = 0;
  virtual std::expected<void, std::string> tray_set_visible(bool) = 0;

  // Global shortcuts; the error is the reason in "Failed to register shortcut: <reason>".
  virtual std::expected<void, std::string> register_shortcut(const Accelerator&) = 0;
  virtual void unregister_all_shortcuts() = 0;

  // Shows a native dialog; `done` is called exactly once, from any thread.
  virtual void show_file_dialog(const FileDialog&, std::function<void(DialogAnswer)> done) = 0;

  // The platform's own autostart registration (used when not inside an app bundle).
  virtual std::expected<void, std::string> autostart_enable() = 0;
  virtual std::expected<void, std::string> autostart_disable() = 0;

  // Runs `job` on the main thread; false when it cannot be handed over (loop gone).
  virtual bool run_on_main(std::function<void()> job) = 0;

  virtual std::string app_version() = 0;
};

}  // namespace velmora
