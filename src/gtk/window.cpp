// The window "main": the window operations the core asks for, and its web view's life.
// The view itself (WebKit) is a module opened when someone first looks at the window.
#include <gdk/gdkx.h>
#include <gmodule.h>
#include <gtk/gtk.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/paths.hpp"
#include "base/pool.hpp"
#include "base/process.hpp"
#include "page/channel.hpp"
#include "programs/launch.hpp"
#include "gtk/shell.hpp"
#include "gtk/view.hpp"
#include "window_policy.hpp"
#include "desktop/icons.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> module_loaded{false};

// The event that opens the quick switcher: keys typed after it belong in its filter.
constexpr std::string_view kQuickSwitchEvent = "quick-switch";
// How long held keys wait for a page that never says it can take them (one that failed to
// start), counted again once it has loaded. Generous: on a loaded machine a web process
// can take over ten seconds to start, and keys let go before the page can take them are lost.
constexpr guint kHoldKeysSeconds = 30;
// A key held down repeats: enough for anything typed, not for a stuck key.
constexpr size_t kMaxHeldKeys = 512;

// The icon task bars and title bars show (_NET_WM_ICON), for every window of the program:
// the icon theme's, as installed, else the one compiled in (a build run from its folder).
void set_default_icon() {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kBundleId)) {
    gtk_window_set_default_icon_name(kBundleId);
    return;
  }
  auto png = app_icon_png();
  g_autoptr(GInputStream) stream =
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  if (!icon) return;
  // The sizes panels ask for, so none has to scale a large image down on its own.
  GList* sizes = nullptr;
  for (int size : {16, 24, 32, 48, 64})
    if (size < gdk_pixbuf_get_width(icon))
      sizes = g_list_append(sizes, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR));
  sizes = g_list_append(sizes, g_object_ref(icon));
  gtk_window_set_default_icon_list(sizes);
  g_list_free_full(sizes, g_object_unref);
}

// The monitor the window will most likely open on: the one with the pointer, where the user
// just clicked, else the primary one. 0 x 0 when the display tells nothing.
WindowSize work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display); seat && gdk_seat_get_pointer(seat)) {
    int x = 0, y = 0;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

}  // namespace

void GtkShell::EventFree::operator()(GdkEvent* event) const { gdk_event_free(event); }

std::expected<const ViewModule*, std::string> view_module() {
  static const auto opened = []() -> std::expected<const ViewModule*, std::string> {
    auto self = running_executable();
    if (!self) return std::unexpected(std::string("the running program's file could not be found"));
    fs::path file = self->parent_path() / kViewModule;
    // Through GModule, whose lock GLib and GTK hold around every module they load: a plain
    // dlopen on another thread, holding the loader's lock while a library's constructor
    // asks GModule for a module, deadlocks against the main thread loading one of its own.
    GModule* handle = g_module_open(file.c_str(), static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!handle) return std::unexpected(std::string(g_module_error()));
    module_loaded = true;
    // Kept for good: WebKit cannot be unloaded once its types are registered.
    g_module_make_resident(handle);
    gpointer symbol = nullptr;
    if (!g_module_symbol(handle, "velmora_view_module", &symbol) || !symbol)
      return std::unexpected(std::string(g_module_error()));
    auto entry = reinterpret_cast<const ViewModule* (*)()>(symbol);
    const ViewModule* module = entry();
    // An update installed while this program ran: its module does not fit this program.
    if (std::string_view(module->version) != VELMORA_VERSION)
      return std::unexpected(file.string() + " belongs to version " + module->version + "; restart Velmora");
    return module;
  }();
  return opened;
}

bool view_module_loaded() { return module_loaded; }

struct GtkShell::WindowCallbacks {
  static gboolean grace_over(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->drop_timer_ = 0;
    if (!shell->window_ || gtk_widget_get_visible(shell->window_) || shell->keep_alive_) return G_SOURCE_REMOVE;
    shell->drop_view();
    shell->shed_engine();
    return G_SOURCE_REMOVE;
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->handlers_.close_requested || shell->handlers_.close_requested()) shell->exit(0);
    return TRUE;  // the window is only ever hidden; the application ends instead
  }

  // Before the window hands the key to its focus (the web view) or its accelerators.
  static gboolean key_event(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->holding_keys_) return FALSE;
    if (shell->held_keys_.size() < kMaxHeldKeys)
      shell->held_keys_.emplace_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
    return TRUE;
  }

  static gboolean hold_over(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->hold_timer_ = 0;
    shell->release_keys(true);
    return G_SOURCE_REMOVE;
  }

  static gboolean hand_over(gpointer self) {
    static_cast<GtkShell*>(self)->release_keys(true);
    return G_SOURCE_REMOVE;
  }

  static gboolean make_view(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->view_idle_ = 0;
    if (!shell->window_ || !gtk_widget_get_visible(shell->window_)) return G_SOURCE_REMOVE;
    // The window is on screen and has the keyboard before the engine loads.
    gdk_display_flush(gtk_widget_get_display(shell->window_));
    shell->ensure_view();
    return G_SOURCE_REMOVE;
  }
};

void GtkShell::build_window() {
  bus_ = g_application_get_dbus_connection(G_APPLICATION(application_));
  watch_system_theme();
  watch_tray_host();

  window_ = gtk_application_window_new(application_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, "Velmora");
  WindowSize size = first_window_size(work_area());
  gtk_window_set_default_size(window, size.width, size.height);
  GdkGeometry limits{};
  limits.min_width = kSmallestWindowSize.width;
  limits.min_height = kSmallestWindowSize.height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(window_, "velmora-main");
  window_css_.reset(gtk_css_provider_new());
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(window_css_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowCallbacks::delete_event), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(WindowCallbacks::key_event), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(WindowCallbacks::key_event), this);
  set_default_icon();
  set_background_color(background_);
  // The driver's session asks for the view as soon as it starts.
  if (options_.automation) ensure_view();
  window_built_ = true;
}

void GtkShell::ensure_view() {
  cancel_drop();
  if (view_) return;
  auto module = view_module();
  if (!module) {
    // Said once: the window stays empty, and every later look would only say it again.
    static std::once_flag told;
    std::call_once(told, [&] { std::cerr << "velmora: the web view could not be loaded: " << module.error() << "\n"; });
    return;
  }
  view_api_ = *module;
  ViewSetup setup;
  setup.automation = options_.automation;
  if (auto d = app_data_dir()) setup.data_dir = (*d / "webview").string();
  setup.cache_dir = (fs::path(g_get_user_cache_dir()) / kBundleId).string();
  setup.background = background_;
  setup.events.message = [this](std::string text, std::function<void(std::string)> reply) {
    page_message(std::move(text), std::move(reply));
  };
  setup.events.with_first_answers = [this](std::string_view html, std::function<void(std::string)> done) {
    if (!app_) return done(std::string(html));
    first_answers(*app_, [html, done = std::move(done)](std::string answers) {
      done(page_with_first_answers(html, answers));
    });
  };
  setup.events.load_started = [this] {
    // A new page holds no draft yet.
    page_ready_ = false;
    keep_alive_ = false;
  };
  setup.events.load_finished = [this] { page_loaded(); };
  setup.events.open_externally = [this](std::string uri) { open_in_browser(std::move(uri)); };
  setup.events.on_main = [this](std::function<void()> job) { return run_on_main(std::move(job)); };
  view_ = view_api_->create(setup);
  gtk_container_add(GTK_CONTAINER(window_), view_);
  // Made after the window was focused: keys go to the view from now on.
  if (visible_) gtk_widget_grab_focus(view_);
  if (ready_) view_api_->load_page(view_);
}

void GtkShell::start_page() {
  if (!view_) return ensure_view();
  view_api_->load_page(view_);
}

void GtkShell::drop_view() {
  cancel_drop();
  release_keys(false);
  if (!view_) return;
  gtk_widget_destroy(view_);
  view_ = nullptr;
  view_api_->view_gone();
  page_ready_ = false;
  keep_alive_ = false;
  pending_events_.clear();
  // What the page used is free now: hand it back to the system, not just to malloc.
  malloc_trim(0);
}

bool GtkShell::work_running() const {
  return (app_ && app_->state.busy) || !command_pool().idle() || !blocking_pool().idle();
}

void GtkShell::shed_engine() {
  if (!view_module_loaded() || options_.automation || loop_over_ || view_) return;
  if (work_running()) {
    // Not in the middle of a command, an activation or a download: try again shortly.
    drop_timer_ = g_timeout_add_seconds(5, WindowCallbacks::grace_over, this);
    return;
  }
  // The claim goes along, so no launch meanwhile finds the user without an instance.
  int lock = options_.claim_lock, listener = options_.claim_listener;
  std::string resume = "VELMORA_RESUME_HIDDEN=" + std::to_string(lock) + "," + std::to_string(listener);
  if (saved_x_ >= 0) resume += "," + std::to_string(saved_x_) + "," + std::to_string(saved_y_);
  // The window program by its name (which names the process), not the user's command: no
  // launcher in between. Updated meanwhile, it is the new version, which fits the module.
  auto self = running_executable();
  std::error_code ec;
  exec_image(self && fs::is_regular_file(*self, ec) ? self->string() : "/proc/self/exe", {resume}, {lock, listener});
  std::cerr << "velmora: could not let go of the web engine: " << std::strerror(errno) << "\n";
  // Running on as before: the claim stayed ours, the shortcuts are taken again.
  for (const auto& accelerator : std::exchange(shortcuts_, {})) (void)register_shortcut(accelerator);
}

void GtkShell::schedule_drop() {
  cancel_drop();
  if (!view_ || keep_alive_ || visible_) return;
  auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(options_.page_grace.count(), 0));
  drop_timer_ = g_timeout_add(ms, WindowCallbacks::grace_over, this);
}

void GtkShell::cancel_drop() {
  if (drop_timer_) g_source_remove(std::exchange(drop_timer_, 0u));
}

void GtkShell::page_loaded() {
  page_ready_ = true;
  // Events for a page that was still loading: the quick switcher asked for by the shortcut
  // that showed the window, a toast of what brought it forward.
  for (auto& script : std::exchange(pending_events_, {})) view_api_->run_script(view_, script);
  if (hold_timer_) {
    g_source_remove(hold_timer_);
    hold_timer_ = g_timeout_add_seconds(kHoldKeysSeconds, WindowCallbacks::hold_over, this);
  }
}

// Held in the native window rather than left to the page: from the press on, the window is
// mapped and focused within milliseconds, while the page may not exist for a second yet
// (the engine loads, a web process starts, the page loads and reads the profiles). Keys
// that reach the view before the page has focused its filter are lost, and a page that
// took them at its first paint would still lose all typed before it. Held as key events,
// so Enter, the arrows, Backspace and Escape act as typed, in order, once the page says
// the switcher can take them.
void GtkShell::hold_keys() {
  if (holding_keys_ || !visible_) return;
  holding_keys_ = true;
  hold_timer_ = g_timeout_add_seconds(kHoldKeysSeconds, WindowCallbacks::hold_over, this);
}

void GtkShell::release_keys(bool deliver) {
  holding_keys_ = false;
  if (hold_timer_) g_source_remove(std::exchange(hold_timer_, 0u));
  auto keys = std::exchange(held_keys_, {});
  if (!deliver || !window_ || !gtk_widget_get_visible(window_)) return;
  // As if they came now: through the window to its focus, the page's filter.
  for (auto& key : keys) gtk_main_do_event(key.get());
}

void GtkShell::page_takes_input() {
  // After the page's call has returned, not inside the engine's message callback.
  if (!loop_over_) g_idle_add(WindowCallbacks::hand_over, this);
}

void GtkShell::keep_page_alive(bool keep) {
  on_main([this, keep] {
    keep_alive_ = keep;
    if (!keep && window_ && !gtk_widget_get_visible(window_)) schedule_drop();
  });
}

bool GtkShell::window_exists() { return window_built_; }

void GtkShell::show_window() {
  on_main([this] {
    if (!window_) return;
    if (!ready_ && options_.resumed_hidden) {
      deferred_show_ = true;
      return;
    }
    if (saved_x_ >= 0) gtk_window_move(GTK_WINDOW(window_), saved_x_, saved_y_);
    gtk_widget_show(window_);
    visible_ = true;
    // During start-up the view waits for the loop (and start-up may hide the window again).
    // A new view loads the web engine, the first time some hundred milliseconds: it comes
    // once the window has been shown and focused, so keys typed meanwhile come to us.
    if (!ready_ || view_) cancel_drop();
    else if (!view_idle_) view_idle_ = g_idle_add(WindowCallbacks::make_view, this);
  });
}

void GtkShell::hide_window() {
  on_main([this] {
    deferred_show_ = false;
    if (!window_) return;
    if (gtk_widget_get_visible(window_)) gtk_window_get_position(GTK_WINDOW(window_), &saved_x_, &saved_y_);
    gtk_widget_hide(window_);
    visible_ = false;
    if (view_idle_) g_source_remove(std::exchange(view_idle_, 0u));
    release_keys(false);
    schedule_drop();
  });
}

void GtkShell::unminimize_window() {
  on_main([this] {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  });
}

void GtkShell::focus_window() {
  on_main([this] {
    if (!window_ || !gtk_widget_get_visible(window_)) return;
    // A fresh server time, so window managers that prevent focus stealing still raise us
    // when the request came from the tray, a shortcut or another launch.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    if (view_) gtk_widget_grab_focus(view_);
  });
}

std::optional<bool> GtkShell::window_visible() {
  if (!window_built_) return std::nullopt;
  if (on_main_thread()) return window_ && gtk_widget_get_visible(window_);
  return visible_.load();
}

void GtkShell::set_background_color(Rgb c) {
  on_main([this, c] {
    background_ = c;
    if (!window_) return;
    char css[96];
    std::snprintf(css, sizeof css, "window#velmora-main { background-color: rgb(%d, %d, %d); }", c.r, c.g, c.b);
    gtk_css_provider_load_from_data(window_css_.get(), css, -1, nullptr);
    if (view_) view_api_->set_background(view_, c);
  });
}

void GtkShell::eval_script(std::string_view script) {
  // A page still loading, or none at all, is fresh: there is nothing to mend in it.
  on_main([this, text = std::string(script)] {
    if (view_ && page_ready_) view_api_->run_script(view_, text);
  });
}

void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  std::string script = "window.__VELMORA__ && window.__VELMORA__.dispatch(" + event_message(event, payload) + ");";
  bool quick_switch = event == kQuickSwitchEvent;
  on_main([this, script = std::move(script), quick_switch] {
    // No page: nobody looks, and the page that comes next reads the state afresh. What
    // shows the window (the shortcut, a failed switch) asks for the view before its event.
    if (!view_ && !view_idle_) return;
    if (quick_switch) hold_keys();
    constexpr size_t kMaxPending = 64;
    if (!page_ready_) {
      if (pending_events_.size() < kMaxPending) pending_events_.push_back(script);
      return;
    }
    view_api_->run_script(view_, script);
  });
}

void GtkShell::page_message(std::string text, std::function<void(std::string)> reply) {
  // The module took calls only from our own page.
  if (!app_) return reply(R"({"error":"calls are only accepted from the application's own page"})");
  handle_page_message(*app_, text, std::move(reply));
}

void GtkShell::open_in_browser(std::string uri) {
  blocking_pool().submit([uri = std::move(uri)] {
    auto opened = run_process({"xdg-open", uri});
    if (!opened) std::cerr << "velmora: could not start xdg-open: " << opened.error() << "\n";
  });
}

}  // namespace velmora
