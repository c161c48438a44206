// The Linux desktop: a GTK 3 window with a WebKitGTK web view showing the embedded page,
// a StatusNotifierItem tray icon, global shortcuts (X11 key grabs, or the desktop portal on
// Wayland), native file dialogs and one running instance per user. No GTK header is needed
// to include this one. The implementation is split by concern: app (application, main
// loop, process control), window (window, web view, page scheme), theme, tray, dialogs,
// login_item, shortcut.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "platform.hpp"
#include "desktop/portal_shortcuts.hpp"
#include "desktop/status_notifier.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _GDBusConnection GDBusConnection;
typedef union _GdkEvent GdkEvent;

namespace velmora {

class X11Hotkeys;
struct ViewModule;

class GtkShell final : public Shell {
 public:
  struct Options {
    std::vector<std::string> args;  // the command line, program path included (restart)
    bool automation = false;        // let WebKitWebDriver drive the window
    std::string desktop_theme;      // GTK_THEME as the program was started with
    std::function<void()> before_exec;  // lets go of what the restarted process takes again
    int claim_lock = -1, claim_listener = -1;  // the single-instance claim, kept across shed_engine
    // How long a hidden window keeps its page, so a quick reopen stays instant.
    std::chrono::milliseconds page_grace{30'000};
    // Where the window was before the program became itself again (shed_engine).
    std::optional<std::pair<int, int>> position;
    // Started by shed_engine: start-up's show-then-hide must not flash the window.
    bool resumed_hidden = false;
  };

  // After gtk_init; main thread.
  GtkShell(GtkApplication* application, Options options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The application the page's calls run against, and the core's handlers. Before the loop.
  void connect(App& app, ShellHandlers handlers);
  // Creates the hidden window "main"; its web view comes when someone looks. Main thread.
  void build_window();
  // The event loop is running: the start-up hook, then any launch handed over meanwhile.
  void loop_ready();
  void second_launch();
  // Another program (the terminal's `velmora use`) activated a profile.
  void activated_elsewhere(std::string profile_name);
  void quit_request(bool session_ending);
  int exit_code() const { return exit_code_.load(); }
  // The loop has ended: nothing more is handed to the main thread.
  void shut_down();

  bool window_exists() override;
  void show_window() override;
  void hide_window() override;
  void unminimize_window() override;
  void focus_window() override;
  std::optional<bool> window_visible() override;
  void set_window_appearance(Appearance) override;
  std::optional<Appearance> window_appearance() override;
  void set_background_color(Rgb) override;
  void eval_script(std::string_view script) override;
  void keep_page_alive(bool keep) override;
  void page_takes_input() override;
  void set_activation_policy(ActivationPolicy) override;
  void set_app_appearance(Appearance) override;
  void exit(int code) override;
  void restart() override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  bool tray_exists() override;
  std::expected<void, std::string> tray_host() override;
  std::expected<void, std::string> tray_create(const TrayContent&) override;
  std::expected<void, std::string> tray_set_menu(const std::vector<MenuItem>&) override;
  std::expected<void, std::string> tray_set_tooltip(const std::string&) override;
  std::expected<void, std::string> tray_set_title(const std::string&) override;
  std::expected<void, std::string> tray_set_mark(const std::optional<TrayMark>&) override;
  std::expected<void, std::string> tray_set_visible(bool) override;
  std::expected<void, std::string> register_shortcut(const Accelerator&) override;
  void unregister_all_shortcuts() override;
  void show_file_dialog(const FileDialog&, std::function<void(DialogAnswer)> done) override;
  std::expected<void, std::string> autostart_enable() override;
  std::expected<void, std::string> autostart_disable() override;
  bool run_on_main(std::function<void()> job) override;
  std::string app_version() override;

  // The toolkit's C callbacks, one set per file.
  struct AppCallbacks;
  struct WindowCallbacks;
  struct ThemeCallbacks;
  struct TrayCallbacks;
  struct DialogCallbacks;
  struct ShortcutCallbacks;

 private:
  friend struct AppCallbacks;
  friend struct WindowCallbacks;
  friend struct ThemeCallbacks;
  friend struct TrayCallbacks;
  friend struct DialogCallbacks;
  friend struct ShortcutCallbacks;
  struct Unref {
    void operator()(void* object) const;  // g_object_unref
  };
  struct EventFree {
    void operator()(GdkEvent* event) const;  // gdk_event_free
  };
  template <typename T>
  using Owned = std::unique_ptr<T, Unref>;

  bool on_main_thread() const;
  // Runs now on the main thread, else queues it there; dropped once the loop is over.
  void on_main(std::function<void()> job);
  bool effective_dark() const;
  void apply_theme();
  // Reads the desktop's light or dark preference and follows its changes.
  void watch_system_theme();
  void read_system_dark();
  void create_tray_icon(const TrayContent& content, std::string icon);
  void watch_tray_host();
  void tray_host_changed(bool present);
  // The web view and its web process exist only while the window is shown, or within the
  // grace period after it was hidden, or while the page holds unsaved work. Created after
  // start-up, so the page's first reads find what start-up migrated and created.
  void ensure_view();
  void start_page();  // the view, with the page loading in it
  void drop_view();
  // The web engine, once loaded, stays mapped for good (some hundred megabytes): a hidden
  // window's program with nothing running becomes itself again, as started in the
  // background, which never loads it. Retried while something runs.
  void shed_engine();
  bool work_running() const;
  // Replaces the program's image; returns only when that failed.
  void exec_image(const std::string& program, std::vector<std::string> extra_env, std::vector<int> keep_fds);
  void schedule_drop();
  void cancel_drop();
  void page_loaded();
  // Keys typed into the window from the shortcut's press until the quick switcher can take
  // them are held back, then replayed into the page in the order typed.
  void hold_keys();
  void release_keys(bool deliver);
  void page_message(std::string text, std::function<void(std::string)> reply);
  void open_in_browser(std::string uri);

  GtkApplication* application_;
  Options options_;
  std::thread::id main_thread_;
  App* app_ = nullptr;
  ShellHandlers handlers_;

  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  const ViewModule* view_api_ = nullptr;  // set with the first view
  unsigned drop_timer_ = 0;
  unsigned view_idle_ = 0;  // a view is on its way to a shown window
  bool holding_keys_ = false;
  unsigned hold_timer_ = 0;
  std::vector<std::unique_ptr<GdkEvent, EventFree>> held_keys_;
  bool page_ready_ = false;       // the loaded page listens for events
  bool keep_alive_ = false;       // the page holds unsaved work
  std::vector<std::string> pending_events_;  // for a page still loading
  Rgb background_{238, 241, 244};
  Owned<GtkCssProvider> window_css_;
  GDBusConnection* bus_ = nullptr;
  StatusNotifierPtr tray_icon_;  // main thread
  std::unique_ptr<X11Hotkeys> hotkeys_;
  std::vector<Accelerator> shortcuts_;  // registered now: taken again when an exec fails
  bool hotkey_filter_ = false;
  // Wayland: bound through the desktop portal. Unregistered ones are let go of once the loop
  // is idle, so settings saved with the same shortcut keep its binding and the desktop asks
  // the user nothing again.
  std::vector<PortalShortcutPtr> portal_shortcuts_, portal_unbound_;
  struct IdleSource {
    unsigned id = 0;
    ~IdleSource();
  } portal_release_;
  std::expected<void, std::string> register_portal_shortcut(const Accelerator&);
  bool ready_ = false;
  bool second_launch_pending_ = false;
  bool deferred_show_ = false;  // start-up asked to show a resumed window (and may hide it)
  int saved_x_ = -1, saved_y_ = -1;
  std::string theme_name_;  // the desktop's GTK theme

  // Mirrors read from any thread; written on the main thread.
  std::atomic<bool> window_built_{false};
  std::atomic<bool> visible_{false};
  std::atomic<Appearance> window_appearance_{Appearance::System};
  std::atomic<Appearance> app_appearance_{Appearance::System};
  std::atomic<bool> system_dark_{false};
  std::atomic<bool> tray_exists_{false};  // from the first tray_create on
  std::atomic<bool> tray_host_{false};    // a StatusNotifierWatcher owns its name on the bus
  std::mutex tray_mutex_;
  std::mutex tray_mark_mutex_;           // the two below, from any thread
  std::optional<TrayMark> tray_mark_;    // what the icon file shows
  std::filesystem::path tray_icon_file_;
  std::atomic<bool> loop_over_{false};
  std::atomic<int> exit_code_{0};
};

// The desktop program's entry: the window, the tray and the event loop.
int run_desktop(int argc, char** argv);

}  // namespace velmora
