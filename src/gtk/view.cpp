// The web engine module: the page served from the velmora:// scheme, the page's calls
// handed to the window, navigation kept on the page, and automation for WebDriver.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>

#include "page/assets.hpp"
#include "gtk/view.hpp"

namespace velmora {

namespace {

struct Engine {
  ViewSetup setup;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
};

Engine& engine() {
  static Engine e;
  return e;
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

// `body` is the asset's own bytes unless given.
void finish(WebKitURISchemeRequest* request, const Asset* asset, GBytes* body = nullptr) {
  static constexpr std::string_view kMissing = "Not found";
  g_autoptr(GBytes) bytes = body ? g_bytes_ref(body)
                           : asset ? g_bytes_new_static(asset->bytes.data(), asset->bytes.size())
                                   : g_bytes_new_static(kMissing.data(), kMissing.size());
  gsize size = g_bytes_get_size(bytes);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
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

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto path = asset_path(webkit_uri_scheme_request_get_uri(request));
  const Asset* asset = path ? find_asset(*path) : nullptr;
  auto& events = engine().setup.events;
  if (!asset || *path != "index.html" || !events.with_first_answers || !events.on_main) return finish(request, asset);
  // The page arrives with its first answers: its list is drawn without another round trip.
  // The request is finished on the main thread, where WebKit wants it.
  g_object_ref(request);
  std::string_view html(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
  events.with_first_answers(html, [on_main = events.on_main, request, asset](std::string page) {
    bool handed = on_main([request, asset, page = std::move(page)] {
      g_autoptr(GBytes) body = g_bytes_new(page.data(), page.size());
      finish(request, asset, body);
      g_object_unref(request);
    });
    // The loop is over: nobody is waiting for the page.
    if (!handed) g_object_unref(request);
  });
}

gboolean page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  Engine& e = engine();
  // Both references are let go of in the answer, which runs exactly once on the main
  // thread: JavaScriptCore objects must not be released anywhere else.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  auto respond = [on_main = e.setup.events.on_main, context, reply](std::string answer) {
    on_main([context, reply, answer = std::move(answer)] {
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
  // Only our own page speaks for the user; anything else loaded in the view is refused.
  const char* uri = e.view ? webkit_web_view_get_uri(e.view) : nullptr;
  if (!uri || !std::string_view(uri).starts_with(kPageRoot) || !e.setup.events.message) {
    respond(R"({"error":"calls are only accepted from the application's own page"})");
    return TRUE;
  }
  g_autofree gchar* text = jsc_value_to_string(message);
  e.setup.events.message(text, std::move(respond));
  return TRUE;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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
  auto& open = engine().setup.events.open_externally;
  if (web && webkit_navigation_action_is_user_gesture(action) && open) open(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  webkit_web_view_reload(view);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  auto& events = engine().setup.events;
  if (event == WEBKIT_LOAD_STARTED && events.load_started) events.load_started();
  else if (event == WEBKIT_LOAD_FINISHED && events.load_finished) events.load_finished();
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) { return engine().view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Velmora");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(VELMORA_VERSION, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

WebKitWebContext* make_context(const ViewSetup& setup) {
  // Web data (local storage) beside the application's data, cache in the user's cache.
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", setup.data_dir.empty() ? nullptr : setup.data_dir.c_str(), "base-cache-directory",
      setup.cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, "velmora", serve, nullptr, nullptr);
  // A secure origin, like https: the page may use the APIs reserved for those.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "velmora");
  if (setup.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }
  return context;
}

void set_background(GtkWidget* view, Rgb c) {
  GdkRGBA color{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &color);
}

GtkWidget* create(const ViewSetup& setup) {
  Engine& e = engine();
  e.setup = setup;
  if (!e.context) e.context = make_context(setup);

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(page_message), nullptr);

  g_autoptr(WebKitSettings) settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
  // The page is a flat document: composited layers buy it nothing, and cost a GL stack in
  // the web process (over 100 MB under software GL) and shader compiles before first paint.
  // A driven window keeps them: the driver's screenshots are read from those layers.
  if (!setup.automation)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  e.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", e.context, "user-content-manager",
                                        content, "settings", settings, "is-controlled-by-automation",
                                        setup.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(e.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(e.view, "web-process-terminated", G_CALLBACK(web_process_gone), nullptr);
  g_signal_connect(e.view, "load-changed", G_CALLBACK(load_changed), nullptr);
  set_background(GTK_WIDGET(e.view), setup.background);
  gtk_widget_show(GTK_WIDGET(e.view));
  return GTK_WIDGET(e.view);
}

void load_page(GtkWidget* view) {
  std::string page = std::string(kPageRoot) + "index.html";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
}

void run_script(GtkWidget* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void view_gone() {
  Engine& e = engine();
  e.view = nullptr;
  // The driver's session belongs to the context; elsewhere the context goes too, and with
  // it the network process.
  if (!e.setup.automation && e.context) g_object_unref(std::exchange(e.context, nullptr));
}

constexpr ViewModule kModule{VELMORA_VERSION, create, load_page, run_script, set_background, view_gone};

}  // namespace

}  // namespace velmora

extern "C" __attribute__((visibility("default"))) const velmora::ViewModule* velmora_view_module() {
  return &velmora::kModule;
}
