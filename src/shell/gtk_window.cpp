// The window "main" with its web view: the page served from the velmora:// scheme, the
// page's calls into the core, navigation kept on the page, automation for WebDriver, and
// the window operations the core asks for.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "paths.hpp"
#include "pool.hpp"
#include "process.hpp"
#include "shell/assets.hpp"
#include "shell/channel.hpp"
#include "shell/gtk.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPageRoot = "velmora://app/";
constexpr Rgb kLightBackground{238, 241, 244};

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

struct GtkShell::WindowCallbacks {
  static void serve(WebKitURISchemeRequest* request, gpointer) {
    auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
    const Asset* asset = path ? find_asset(*path) : nullptr;
    static constexpr std::string_view kMissing = "Not found";
    const void* data = asset ? static_cast<const void*>(asset->bytes.data()) : kMissing.data();
    gsize size = asset ? asset->bytes.size() : kMissing.size();
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
    g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, nullptr);
    std::string mime(asset ? asset->mime : "text/plain; charset=utf-8");
    // The bare type here; the charset travels in the header.
    webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    std::string csp(kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
  }

  static gboolean page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Both references are let go of in the answer, which runs exactly once on the main
    // thread: JavaScriptCore objects must not be released anywhere else.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    auto respond = [shell, context, reply](std::string answer) {
      shell->on_main([context, reply, answer = std::move(answer)] {
        g_autoptr(JSCValue) value = jsc_value_new_string(context, answer.c_str());
        webkit_script_message_reply_return_value(reply, value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      });
    };
    if (!jsc_value_is_string(message)) {
      respond(R"({"error":"malformed message"})");
      return TRUE;
    }
    g_autofree gchar* text = jsc_value_to_string(message);
    shell->page_message(text, std::move(respond));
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
    // Web and mail links the user follows go to the browser or the mail program; the
    // window itself never leaves the page.
    bool web = uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
    if (web && webkit_navigation_action_is_user_gesture(action)) static_cast<GtkShell*>(self)->open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_reload(view);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
      // A new page holds no draft yet.
      shell->page_ready_ = false;
      shell->keep_alive_ = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
      shell->page_loaded();
    }
  }

  static gboolean grace_over(gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    shell->drop_timer_ = 0;
    if (shell->window_ && !gtk_widget_get_visible(shell->window_) && !shell->keep_alive_) shell->drop_view();
    return G_SOURCE_REMOVE;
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
};

void GtkShell::build_window() {
  bus_ = g_application_get_dbus_connection(G_APPLICATION(application_));
  watch_system_theme();
  watch_tray_host();

  window_ = gtk_application_window_new(application_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, "Velmora");
  gtk_window_set_default_size(window, 1000, 800);
  GdkGeometry limits{};
  limits.min_width = 720;
  limits.min_height = 520;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_widget_set_name(window_, "velmora-main");
  window_css_.reset(gtk_css_provider_new());
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(window_css_.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowCallbacks::delete_event), this);
  set_background_color(background_);
  // The driver's session asks for the view as soon as it starts.
  if (options_.automation) ensure_view();
  window_built_ = true;
}

void GtkShell::ensure_view() {
  cancel_drop();
  if (view_) return;
  if (!context_) {
    // Web data (local storage) beside the application's data, cache in the user's cache.
    std::string data_dir, cache_dir;
    if (auto d = app_data_dir()) data_dir = (*d / "webview").string();
    cache_dir = (fs::path(g_get_user_cache_dir()) / kBundleId).string();
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
        cache_dir.c_str(), nullptr);
    context_.reset(webkit_web_context_new_with_website_data_manager(data));
    WebKitWebContext* context = context_.get();
    webkit_web_context_register_uri_scheme(context, "velmora", WindowCallbacks::serve, this, nullptr);
    // A secure origin, like https: the page may use the APIs reserved for those.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "velmora");
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(WindowCallbacks::automation_started), this);
    }
  }

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(WindowCallbacks::page_message),
                   this);

  g_autoptr(WebKitSettings) settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
  // The page is a flat document: composited layers buy it nothing, and cost a GL stack in
  // the web process (over 100 MB under software GL) and shader compiles before first paint.
  // A driven window keeps them: the driver's screenshots are read from those layers.
  if (!options_.automation)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content, "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowCallbacks::decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowCallbacks::web_process_gone), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WindowCallbacks::load_changed), this);
  GdkRGBA color{background_.r / 255.0, background_.g / 255.0, background_.b / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &color);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  if (ready_) {
    std::string page = std::string(kPageRoot) + "index.html";
    webkit_web_view_load_uri(view_, page.c_str());
  }
}

void GtkShell::start_page() {
  if (!view_) return ensure_view();
  std::string page = std::string(kPageRoot) + "index.html";
  webkit_web_view_load_uri(view_, page.c_str());
}

void GtkShell::drop_view() {
  cancel_drop();
  if (!view_) return;
  gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = nullptr;
  page_ready_ = false;
  keep_alive_ = false;
  pending_events_.clear();
  // The driver's session belongs to the context; elsewhere the context goes too, and with
  // it the network process.
  if (!options_.automation) context_.reset();
  // What the page used is free now: hand it back to the system, not just to malloc.
  malloc_trim(0);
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
  for (auto& script : std::exchange(pending_events_, {}))
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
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
    if (saved_x_ >= 0) gtk_window_move(GTK_WINDOW(window_), saved_x_, saved_y_);
    gtk_widget_show(window_);
    visible_ = true;
    // During start-up the view waits for the loop (and start-up may hide the window again).
    if (ready_) ensure_view();
    else cancel_drop();
  });
}

void GtkShell::hide_window() {
  on_main([this] {
    if (!window_) return;
    if (gtk_widget_get_visible(window_)) gtk_window_get_position(GTK_WINDOW(window_), &saved_x_, &saved_y_);
    gtk_widget_hide(window_);
    visible_ = false;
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
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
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
    GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
    if (view_) webkit_web_view_set_background_color(view_, &color);
  });
}

void GtkShell::eval_script(std::string_view script) {
  // A page still loading, or none at all, is fresh: there is nothing to mend in it.
  on_main([this, text = std::string(script)] {
    if (view_ && page_ready_)
      webkit_web_view_evaluate_javascript(view_, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  });
}

void GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  std::string script = "window.__VELMORA__ && window.__VELMORA__.dispatch(" + event_message(event, payload) + ");";
  on_main([this, script = std::move(script)] {
    // No page: nobody looks, and the page that comes next reads the state afresh. What
    // shows the window (the shortcut, a failed switch) creates the view before its event.
    if (!view_) return;
    constexpr size_t kMaxPending = 64;
    if (!page_ready_) {
      if (pending_events_.size() < kMaxPending) pending_events_.push_back(script);
      return;
    }
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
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

}  // namespace velmora
