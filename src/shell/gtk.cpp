#include "shell/gtk.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <fstream>
#include <iostream>
#include <sstream>

#include "atomic_write.hpp"
#include "macos.hpp"
#include "pool.hpp"
#include "process.hpp"
#include "shell/assets.hpp"
#include "shell/autostart.hpp"
#include "shell/channel.hpp"
#include "shell/icons.hpp"
#include "shell/paths.hpp"
#include "shell/single_instance.hpp"
#include "shell/x11_hotkey.hpp"
#include "tray.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPageRoot = "velmora://app/";
constexpr Rgb kLightBackground{238, 241, 244};
constexpr const char* kTrayIconName = "velmora-tray";

using Job = std::function<void()>;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<Job*>(data); }

GdkRGBA rgba(Rgb c) { return {c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0}; }

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// The desktop's colour-scheme preference from the settings portal: true dark, false light,
// nothing when there is no portal or it states no preference.
std::optional<bool> portal_prefers_dark(GDBusConnection* bus) {
  if (!bus) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Older portals wrap the value once more.
  while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<bool> dark;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(value);
    if (scheme == 1) dark = true;
    if (scheme == 2) dark = false;
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return dark;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "velmora://app/<path>?query#fragment" -> "<path>", "index.html" for the root.
std::optional<std::string> asset_path(std::string_view uri) {
  if (!uri.starts_with(kPageRoot)) return std::nullopt;
  std::string_view rest = uri.substr(kPageRoot.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path = percent_decode(rest);
  if (path.empty()) path = "index.html";
  return path;
}

}  // namespace

// C trampolines for the toolkit's signals.
struct GtkShell::Callbacks {
  static void serve(WebKitURISchemeRequest* request, gpointer) {
    auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
    const Asset* asset = path ? find_asset(*path) : nullptr;
    static constexpr std::string_view kMissing = "Not found";
    const void* data = asset ? static_cast<const void*>(asset->bytes.data()) : kMissing.data();
    gsize size = asset ? asset->bytes.size() : kMissing.size();
    GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, nullptr);
    std::string mime(asset ? asset->mime : "text/plain; charset=utf-8");
    // The bare type here; the charset travels in the header.
    webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    std::string csp(kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    // Answered exactly once, on the main thread, whichever thread the answer comes from.
    auto respond = [shell, context, reply](std::string answer) {
      shell->on_main([context, reply, answer = std::move(answer)] {
        JSCValue* value = jsc_value_new_string(context, answer.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    };
    if (!jsc_value_is_string(message)) {
      respond(R"({"error":"malformed message"})");
      return TRUE;
    }
    gchar* text = jsc_value_to_string(message);
    std::string copy(text);
    g_free(text);
    shell->page_message(std::move(copy), std::move(respond));
    return TRUE;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(kPageRoot)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Web links the user follows go to the browser; the window itself never leaves the page.
    bool web = uri.starts_with("https://") || uri.starts_with("http://");
    if (web && webkit_navigation_action_is_user_gesture(action)) static_cast<GtkShell*>(self)->open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_reload(view);
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<GtkShell*>(self)->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Velmora");
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(VELMORA_VERSION, "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), self);
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->handlers_.close_requested || shell->handlers_.close_requested()) shell->exit(0);
    return TRUE;  // the window is only ever hidden; the application ends instead
  }

  static void menu_item_activated(GtkMenuItem* item, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
      // The core decides the check marks; undo the toggle GTK just made.
      g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(menu_item_activated), self);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                     GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "velmora-checked")));
      g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(menu_item_activated), self);
    }
    if (std::exchange(shell->secondary_pending_, false)) {
      if (shell->handlers_.tray_icon_activated) shell->handlers_.tray_icon_activated();
      return;
    }
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velmora-id"));
    if (id && shell->handlers_.menu_item) shell->handlers_.menu_item(id);
  }

  // The indicator's secondary activation (middle click) arrives as a mnemonic activation
  // of its target item, which a click on the item in the menu never is.
  static void secondary_activated(GtkMenuItem*, gpointer self) { static_cast<GtkShell*>(self)->secondary_pending_ = true; }

  static GdkFilterReturn x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->hotkeys_) return GDK_FILTER_CONTINUE;
    auto state = shell->hotkeys_->match(*static_cast<XEvent*>(xevent));
    if (!state) return GDK_FILTER_CONTINUE;
    if (shell->handlers_.shortcut) shell->handlers_.shortcut(*state);
    return GDK_FILTER_REMOVE;
  }

  static void portal_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer self) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0 &&
        g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
      auto* shell = static_cast<GtkShell*>(self);
      shell->system_dark_ = g_variant_get_uint32(value) == 1;
      shell->apply_theme();
    }
    g_variant_unref(value);
  }

  static void dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* done = static_cast<std::function<void(DialogAnswer)>*>(data);
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        answer = fs::path(file);
        g_free(file);
      }
    }
    (*done)(std::move(answer));
    delete done;
    g_object_unref(dialog);
  }
};

GtkShell::GtkShell(GtkApplication* application, Options options)
    : application_(application), options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() = default;

void GtkShell::connect(App& app, ShellHandlers handlers) {
  app_ = &app;
  handlers_ = std::move(handlers);
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkShell::on_main(Job job) {
  if (on_main_thread()) return job();
  if (loop_over_) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job(std::move(job)), delete_job);
}

bool GtkShell::run_on_main(Job job) {
  if (loop_over_) return false;
  on_main(std::move(job));
  return true;
}

void GtkShell::build_window() {
  bus_ = g_application_get_dbus_connection(G_APPLICATION(application_));
  read_system_dark();
  if (bus_) {
    g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                       "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, Callbacks::portal_setting_changed, this, nullptr);
  }

  window_ = gtk_application_window_new(application_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, "Velmora");
  gtk_window_set_default_size(window, 1000, 800);
  GdkGeometry limits{};
  limits.min_width = 720;
  limits.min_height = 520;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(window_, "velmora-main");
  window_css_ = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(window_css_),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // Web data (local storage) beside the application's data, cache in the user's cache.
  std::string data_dir, cache_dir;
  if (auto d = app_data_dir()) data_dir = (*d / "webview").string();
  cache_dir = (fs::path(g_get_user_cache_dir()) / kBundleId).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
      nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, "velmora", Callbacks::serve, this, nullptr);
  // A secure origin, like https: the page may use the APIs reserved for those.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "velmora");
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(Callbacks::automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(Callbacks::page_message), this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Callbacks::decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Callbacks::web_process_gone), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(Callbacks::delete_event), this);

  set_background_color(kLightBackground);
  window_built_ = true;
}

void GtkShell::loop_ready() {
  if (handlers_.ready) handlers_.ready();
  ready_ = true;
  // The page's first reads come after start-up has migrated and created what it reads.
  std::string page = std::string(kPageRoot) + "index.html";
  if (view_) webkit_web_view_load_uri(view_, page.c_str());
  if (std::exchange(second_launch_pending_, false)) second_launch();
}

void GtkShell::second_launch() {
  // One that arrives while the shell starts is answered once start-up has shown or hidden
  // the window, so start-up cannot undo it.
  if (!ready_) {
    second_launch_pending_ = true;
    return;
  }
  if (handlers_.second_launch) handlers_.second_launch();
}

void GtkShell::quit_request(bool session_ending) {
  if (!handlers_.quit_requested || handlers_.quit_requested(session_ending)) exit(0);
}

void GtkShell::shut_down() {
  loop_over_ = true;
  if (hotkeys_) hotkeys_->ungrab_all();
  if (window_) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
}

// ---- window ----------------------------------------------------------------------------

bool GtkShell::window_exists() { return window_built_; }

void GtkShell::show_window() {
  on_main([this] {
    if (!window_) return;
    if (saved_x_ >= 0) gtk_window_move(GTK_WINDOW(window_), saved_x_, saved_y_);
    gtk_widget_show(window_);
    visible_ = true;
  });
}

void GtkShell::hide_window() {
  on_main([this] {
    if (!window_) return;
    if (gtk_widget_get_visible(window_)) gtk_window_get_position(GTK_WINDOW(window_), &saved_x_, &saved_y_);
    gtk_widget_hide(window_);
    visible_ = false;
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
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  });
}

std::optional<bool> GtkShell::window_visible() {
  if (!window_built_) return std::nullopt;
  if (on_main_thread()) return window_ && gtk_widget_get_visible(window_);
  return visible_.load();
}

bool GtkShell::effective_dark() const {
  // The window follows the application unless told otherwise, which follows the desktop.
  if (auto w = window_appearance_.load(); w != Appearance::System) return w == Appearance::Dark;
  if (auto a = app_appearance_.load(); a != Appearance::System) return a == Appearance::Dark;
  return system_dark_;
}

void GtkShell::apply_theme() {
  // GTK 3 themes the whole application at once, and WebKit takes prefers-color-scheme from
  // the same settings; with one window that is the window's appearance too. A theme that is
  // dark by name ("Adwaita-dark") stays dark whatever prefer-dark says, so light uses its
  // base theme.
  on_main([this] {
    bool dark = effective_dark();
    std::string theme = theme_name_;
    if (!dark && ends_with_ci(theme, "-dark")) theme.resize(theme.size() - 5);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    if (!theme.empty()) g_object_set(gtk_settings_get_default(), "gtk-theme-name", theme.c_str(), nullptr);
  });
}

void GtkShell::read_system_dark() {
  // Before we ever set prefer-dark ourselves: now it still says what the user configured.
  GtkSettings* settings = gtk_settings_get_default();
  if (!options_.desktop_theme.empty()) {
    // GTK_THEME="Name:variant", lifted out of the environment at start.
    auto colon = options_.desktop_theme.find(':');
    g_object_set(settings, "gtk-theme-name", options_.desktop_theme.substr(0, colon).c_str(), nullptr);
  }
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  theme_name_ = theme ? theme : "";
  g_free(theme);
  bool dark = prefer_dark || ends_with_ci(theme_name_, "-dark") || ends_with_ci(options_.desktop_theme, ":dark");
  if (auto portal = portal_prefers_dark(bus_)) dark = *portal;
  system_dark_ = dark;
}

void GtkShell::set_window_appearance(Appearance a) {
  window_appearance_ = a;
  apply_theme();
}

void GtkShell::set_app_appearance(Appearance a) {
  app_appearance_ = a;
  apply_theme();
}

std::optional<Appearance> GtkShell::window_appearance() {
  if (!window_built_) return std::nullopt;
  return effective_dark() ? Appearance::Dark : Appearance::Light;
}

void GtkShell::set_background_color(Rgb c) {
  on_main([this, c] {
    if (!window_) return;
    char css[96];
    std::snprintf(css, sizeof css, "window#velmora-main { background-color: rgb(%d, %d, %d); }", c.r, c.g, c.b);
    gtk_css_provider_load_from_data(window_css_, css, -1, nullptr);
    GdkRGBA color = rgba(c);
    webkit_web_view_set_background_color(view_, &color);
  });
}

void GtkShell::eval_script(std::string_view script) {
  on_main([this, text = std::string(script)] {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  });
}

void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  eval_script("window.__VELMORA__ && window.__VELMORA__.dispatch(" + event_message(event, payload) + ");");
}

void GtkShell::page_message(std::string text, std::function<void(std::string)> reply) {
  // Only our own page speaks for the user; anything else loaded in the view is refused.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (!app_ || !uri || !std::string_view(uri).starts_with(kPageRoot))
    return reply(R"({"error":"calls are only accepted from the application's own page"})");
  handle_page_message(*app_, text, std::move(reply));
}

void GtkShell::open_in_browser(std::string uri) {
  blocking_pool().submit([uri = std::move(uri)] {
    auto opened = run_process({"xdg-open", uri});
    if (!opened) std::cerr << "velmora: could not start xdg-open: " << opened.error() << "\n";
  });
}

// ---- application ----------------------------------------------------------------------

void GtkShell::set_activation_policy(ActivationPolicy policy) {
  // No Dock here: the nearest thing is the entry in the task bar and the pager.
  on_main([this, policy] {
    if (!window_) return;
    bool skip = policy == ActivationPolicy::Accessory;
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), skip);
  });
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  on_main([this] { g_application_quit(G_APPLICATION(application_)); });
}

void GtkShell::restart() {
  on_main([this] {
    if (hotkeys_) hotkeys_->ungrab_all();
    if (options_.before_exec) options_.before_exec();
    std::vector<char*> argv;
    for (auto& a : options_.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment as we were started: GTK_THEME was lifted out of it.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    if (!options_.desktop_theme.empty()) env_text.push_back("GTK_THEME=" + options_.desktop_theme);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    // Not every library marks its descriptors close-on-exec; one left open would keep the
    // old X connection (and its window) or a listening socket alive in the new image.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // Handlers vanish on exec, blocked signals would not: start the new image clean.
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::execve("/proc/self/exe", argv.data(), envp.data());
    std::cerr << "velmora: restart failed: " << std::strerror(errno) << "\n";
    std::_Exit(1);
  });
}

std::string GtkShell::app_version() { return VELMORA_VERSION; }

// ---- tray ------------------------------------------------------------------------------

bool GtkShell::tray_exists() { return tray_exists_; }

std::expected<void, std::string> GtkShell::tray_create(const TrayContent& content) {
  // The icon is a file the tray host reads; it lives with the instance's socket.
  // StatusNotifierItem lives on the session bus; without one there is nowhere to show it.
  if (!bus_) return std::unexpected("no D-Bus session bus, which the tray icon needs");
  auto dir = instance_dir();
  if (!dir) return std::unexpected("no folder for the tray icon: " + dir.error());
  auto png = tray_icon_png();
  fs::path file = *dir / (std::string(kTrayIconName) + ".png");
  if (auto written = write_atomic(file, std::string(png.begin(), png.end())); !written)
    return std::unexpected(written.error());
  tray_exists_ = true;
  on_main([this, content, icon = file.string()] {
    // An absolute icon path rather than a theme path: the indicator library's fallback icon
    // reads past the end of the search path list when it is given one.
    indicator_ = app_indicator_new(kBundleId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    apply_menu(content.menu);
    app_indicator_set_title(indicator_, content.tooltip.c_str());
    app_indicator_set_label(indicator_, content.title.c_str(), content.title.c_str());
  });
  return {};
}

void GtkShell::apply_menu(const std::vector<MenuItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* secondary = nullptr;
  for (const auto& m : items) {
    GtkWidget* item = nullptr;
    switch (m.kind) {
      case MenuItem::Kind::Separator: item = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Text: item = gtk_menu_item_new_with_label(m.label.c_str()); break;
      case MenuItem::Kind::Check:
        item = gtk_check_menu_item_new_with_label(m.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), m.checked);
        g_object_set_data(G_OBJECT(item), "velmora-checked", GINT_TO_POINTER(m.checked ? 1 : 0));
        break;
    }
    if (m.kind != MenuItem::Kind::Separator) {
      gtk_widget_set_sensitive(item, m.enabled);
      g_object_set_data_full(G_OBJECT(item), "velmora-id", g_strdup(m.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(Callbacks::menu_item_activated), this);
      // StatusNotifierItem has no double click; its secondary activation (middle click)
      // goes to a visible item of the menu: the first enabled text item.
      if (!secondary && m.kind == MenuItem::Kind::Text && m.enabled) secondary = item;
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  if (secondary) g_signal_connect(secondary, "activate-item", G_CALLBACK(Callbacks::secondary_activated), this);
  // Let go of the old target before its menu (and with it the target) is destroyed.
  app_indicator_set_secondary_activate_target(indicator_, nullptr);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator_, secondary);
}

std::expected<void, std::string> GtkShell::tray_set_menu(const std::vector<MenuItem>& menu) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, menu] {
    if (indicator_) apply_menu(menu);
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_tooltip(const std::string& tooltip) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, tooltip] {
    if (indicator_) app_indicator_set_title(indicator_, tooltip.c_str());
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_title(const std::string& title) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, title] {
    if (indicator_) app_indicator_set_label(indicator_, title.c_str(), title.c_str());
  });
  return {};
}

std::expected<void, std::string> GtkShell::tray_set_visible(bool visible) {
  if (!tray_exists_) return std::unexpected("the tray icon does not exist");
  on_main([this, visible] {
    if (indicator_)
      app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  });
  return {};
}

// ---- global shortcuts ------------------------------------------------------------------

std::expected<void, std::string> GtkShell::register_shortcut(const Accelerator& accelerator) {
  if (!on_main_thread()) {
    // The grab's outcome is only known on the main thread; wait for it there.
    auto result = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto answer = result->get_future();
    if (!run_on_main([this, result, accelerator] { result->set_value(register_shortcut(accelerator)); }))
      return std::unexpected("the event loop is not running");
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
      return std::unexpected("the event loop did not answer");
    return answer.get();
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return std::unexpected("global shortcuts need an X11 session; this desktop runs Wayland without X11");
  if (!hotkeys_) hotkeys_ = std::make_unique<X11Hotkeys>(GDK_DISPLAY_XDISPLAY(display));
  if (!hotkey_filter_) {
    gdk_window_add_filter(nullptr, Callbacks::x_event, this);
    hotkey_filter_ = true;
  }
  return hotkeys_->grab(accelerator);
}

void GtkShell::unregister_all_shortcuts() {
  on_main([this] {
    if (hotkeys_) hotkeys_->ungrab_all();
  });
}

// ---- dialogs, login item ---------------------------------------------------------------

void GtkShell::show_file_dialog(const FileDialog& request, std::function<void(DialogAnswer)> done) {
  if (loop_over_) return done(std::nullopt);
  on_main([this, request, done = std::move(done)]() mutable {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    switch (request.kind) {
      case FileDialog::Kind::ChooseFolder:
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
        break;
      case FileDialog::Kind::SaveFile:
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
        break;
      case FileDialog::Kind::OpenFile: break;
    }
    GtkWindow* parent = window_ && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.c_str(), parent, action, accept, "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Patterns match case-sensitively in GTK 3.
        std::string lower = "*." + ext, upper = lower;
        for (auto& ch : upper) ch = g_ascii_toupper(ch);
        gtk_file_filter_add_pattern(filter, lower.c_str());
        if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
    if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    if (request.kind == FileDialog::Kind::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!request.preset_name.empty()) gtk_file_chooser_set_current_name(chooser, request.preset_name.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(Callbacks::dialog_response),
                     new std::function<void(DialogAnswer)>(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

std::expected<void, std::string> GtkShell::autostart_enable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the running program: " + ec.message());
  return xdg_autostart_enable(exe);
}

std::expected<void, std::string> GtkShell::autostart_disable() { return xdg_autostart_disable(); }

// ---- the desktop entry -----------------------------------------------------------------

namespace {

int no_display() {
  std::cerr << "velmora: no display available; use `velmora invoke` to run commands without a window\n";
  return 1;
}

// After a restart the helper processes of the previous image are our children: let the
// loop reap them when they end, so they do not linger as zombies.
void adopt_leftover_children() {
  std::error_code ec;
  std::string parent = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent) g_child_watch_add(std::stoi(name), [](GPid, gint, gpointer) {}, nullptr);
  }
}

gboolean end_on_signal(gpointer shell) {
  static_cast<GtkShell*>(shell)->exit(0);
  return G_SOURCE_CONTINUE;
}

void on_quit_action(GSimpleAction*, GVariant*, gpointer shell) { static_cast<GtkShell*>(shell)->quit_request(false); }

void on_startup(GApplication* application, gpointer shell) {
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit_action), shell);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit));
  g_object_unref(quit);
  const char* accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", accels);
}

gboolean on_loop_ready(gpointer shell) {
  static_cast<GtkShell*>(shell)->loop_ready();
  return G_SOURCE_REMOVE;
}

void on_activate(GApplication*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (shell->window_exists()) return;
  shell->build_window();
  g_idle_add(on_loop_ready, shell);
}

}  // namespace

int run_desktop(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto has_env = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (!has_env("DISPLAY") && !has_env("WAYLAND_DISPLAY")) return no_display();

  // 1. One instance per user: a later launch hands over and ends before any window exists.
  InstanceClaim claim;
  if (auto dir = instance_dir(); !dir) {
    std::cerr << "velmora: single instance unavailable: " << dir.error() << "\n";
  } else if (auto claimed = claim_instance(*dir, std::chrono::seconds(10)); !claimed) {
    std::cerr << "velmora: " << claimed.error() << "\n";
    return 1;
  } else if (!claimed->primary) {
    return 0;
  } else {
    claim = *claimed;
  }

  // GTK_THEME would pin one variant on GTK and WebKit alike, leaving the theme setting no
  // say: take it as what the desktop prefers, and apply it as an ordinary setting instead.
  std::string desktop_theme;
  if (const char* forced = std::getenv("GTK_THEME")) {
    desktop_theme = forced;
    ::unsetenv("GTK_THEME");
  }
  if (!gtk_init_check(&argc, &argv)) return no_display();
  adopt_leftover_children();

  g_set_prgname("velmora");
  g_set_application_name("Velmora");
  // Uniqueness is ours (above), so GApplication only brings the quit action, the session
  // manager's end-of-session request and the bus connection.
  GtkApplication* application = gtk_application_new(kBundleId, G_APPLICATION_NON_UNIQUE);
  g_object_set(application, "register-session", TRUE, nullptr);

  // 2.-6. Dialogs, process control, the login item and global shortcuts are the shell's.
  GtkShell::Options options{.args = args,
                            .automation = std::ranges::find(args, "--automation") != args.end(),
                            .desktop_theme = desktop_theme};
  options.before_exec = [&claim] { release_instance(claim); };
  GtkShell shell(application, std::move(options));
  // 7. The shared state.
  AppState state;
  App app{shell, state};
  // 8. Start-up hook and the window, tray, shortcut and run events.
  ShellHandlers handlers;
  handlers.ready = [&app, &args] { startup(app, args); };
  handlers.menu_item = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  handlers.tray_icon_activated = [&app] { on_tray_icon_activated(app); };
  handlers.shortcut = [&app](KeyState s) { handle_shortcut_event(app, s); };
  handlers.close_requested = [&app] { return on_close_requested(app); };
  handlers.reopen = [&app] { on_reopen(app); };
  handlers.second_launch = [&app] { on_second_launch(app); };
  handlers.quit_requested = [](bool session_ending) { return application_should_terminate(session_ending); };
  shell.connect(app, std::move(handlers));
  serve_hand_overs(claim, [&shell] { shell.second_launch(); });

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, end_on_signal, &shell);

  g_signal_connect(application, "startup", G_CALLBACK(on_startup), &shell);
  // 9. The window, hidden; 10. the loop, with the start-up hook once it runs.
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &shell);

  // Our arguments are not GApplication's: it would refuse them as files to open.
  char* program[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(application), 1, program);
  shell.shut_down();
  release_instance(claim);
  g_object_unref(application);
  return status != 0 ? status : shell.exit_code();
}

}  // namespace velmora
