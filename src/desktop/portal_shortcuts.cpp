/*
 * Binds one global shortcut through the portal, whose answers arrive as Response signals after the
 * method calls. bind_portal_shortcut builds a PortalShortcut and open asks for a session; response
 * then takes the session's handle and calls bind, and the second Response settles the stage as
 * Bound or Refused. These answers are dispatched on a private main context, so waiting for them
 * runs none of the caller's sources, while key signals go to the caller's context. If the wait
 * ends first, tick runs the private context from a timer until the stage is settled.
 */
#include "desktop/portal_shortcuts.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <string_view>

#include "desktop/key_names.hpp"

namespace velmora {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kShortcutId = "quick-switch";
// Always the same: a portal that has no application id for a program outside a sandbox
// may file the user's choice under the session's token (KDE's does), and must find it
// again next time.
constexpr const char* kSessionToken = "velmora";
// While the user decides, the replies go on arriving on our own context.
constexpr auto kPollMs = 50;

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// The part of a request or session path that names us: the unique name without its ":"
// and with "_" for ".".
std::string sender_part(GDBusConnection* bus) {
  // ":1.42" becomes "1_42". A connection without a unique name gives "", which
  // bind_portal_shortcut turns away.
  const gchar* unique = g_dbus_connection_get_unique_name(bus);
  std::string out = unique && unique[0] == ':' ? unique + 1 : "";
  for (char& c : out)
    if (c == '.') c = '_';
  return out;
}

std::string next_token() {
  // The counter is shared by the whole process, so two requests on the same connection do not get
  // the same path. The first token is "velmora1".
  static std::atomic<unsigned> counter{0};
  return "velmora" + std::to_string(++counter);
}

std::string remote_message(GError* error) {
  // GDBus puts the remote error's name in front of the message; this cuts it off, leaving text fit
  // for the user. The error must not be null.
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// A string or an object path, as portals differ in which they send.
std::string path_or_string(GVariant* results, const char* key) {
  // The lookup accepts any type and the check follows, so a value of an unexpected type ends as ""
  // just like a missing one.
  g_autoptr(GVariant) value = g_variant_lookup_value(results, key, nullptr);
  if (!value) return "";
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(value, nullptr);
  return "";
}

}  // namespace

struct PortalShortcut {
  // Goes from Opening through Binding to Bound; Refused can follow either of the first two. Bound
  // and Refused are final.
  enum class Stage { Opening, Binding, Bound, Refused };

  std::unique_ptr<GDBusConnection, ObjectUnref> bus;
  Accelerator accelerator;
  std::string description;
  PortalShortcutHandlers handlers;
  std::unique_ptr<GMainContext, ContextUnref> own{g_main_context_new()};
  // Taken when the object is built, which must therefore happen before `own` is pushed as the
  // thread's default; otherwise the poll timer would sit on the private context, which nobody
  // would run.
  std::unique_ptr<GMainContext, ContextUnref> caller{g_main_context_ref_thread_default()};
  std::unique_ptr<GCancellable, ObjectUnref> cancel{g_cancellable_new()};
  Stage stage = Stage::Opening;
  std::string reason;         // why refused
  std::string session;        // the session's handle, predicted until the portal names it
  std::string request;        // the request whose Response we wait for, "" for none
  unsigned response_sub = 0;  // on `own`
  unsigned key_sub = 0;       // on `caller`
  // We hold a reference of our own besides the context's, given back by tick once settled or by
  // the destructor.
  GSource* poll = nullptr;    // on `caller`, while an answer is due after bind returned
  // The destructor waits for this to reach 0, as a pending call's callback holds a pointer to us.
  int calls = 0;              // method calls not yet finished

  ~PortalShortcut() {
    if (poll) {
      g_source_destroy(poll);
      g_source_unref(poll);
    }
    if (key_sub) g_dbus_connection_signal_unsubscribe(bus.get(), key_sub);
    if (response_sub) g_dbus_connection_signal_unsubscribe(bus.get(), response_sub);
    // Cancelling does not drop the callbacks: `asked` still runs for a pending call and reads this
    // object. So `own` is run until the last one has been counted off.
    g_cancellable_cancel(cancel.get());
    g_main_context_push_thread_default(own.get());
    while (calls > 0) g_main_context_iteration(own.get(), TRUE);
    g_main_context_pop_thread_default(own.get());
    // A confirmation still open goes away with its request. The session is closed before
    // we return: the next one takes the same token.
    if (!request.empty())
      g_dbus_connection_call(bus.get(), kPortal, request.c_str(), kRequest, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    // The handle is set from open() on, so a session is closed even if the portal's answer to
    // CreateSession was never seen. A failure is ignored, and the wait for the reply is limited to
    // 2000 ms.
    if (!session.empty()) {
      g_autoptr(GVariant) closed =
          g_dbus_connection_call_sync(bus.get(), kPortal, session.c_str(), kSession, "Close", nullptr, nullptr,
                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    }
  }

  bool settled() const { return stage == Stage::Bound || stage == Stage::Refused; }

  // Only records the outcome. bind_portal_shortcut returns the reason if it is still waiting;
  // after that, tick hands it to the refused handler.
  void refuse(std::string why) {
    stage = Stage::Refused;
    reason = std::move(why);
    stop_waiting();
  }

  // The empty request tells `asked` that the Response overtook the reply, and the destructor that
  // there is no request left to close.
  void stop_waiting() {
    if (response_sub) g_dbus_connection_signal_unsubscribe(bus.get(), std::exchange(response_sub, 0));
    request.clear();
  }

  // Follows one request at a time, dropping the subscription to the one before. GDBus delivers a
  // signal on the context that is the thread's default at the time of subscribing, so `own` must
  // be pushed when this is called.
  void await_response(const std::string& path) {
    if (response_sub) g_dbus_connection_signal_unsubscribe(bus.get(), response_sub);
    request = path;
    response_sub = g_dbus_connection_signal_subscribe(bus.get(), kPortal, kRequest, "Response", path.c_str(), nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, response, this, nullptr);
  }

  // Travels with one method call and is freed in `asked`. It keeps the path predicted for that
  // call, to tell whether `request` still means the same one.
  struct Asked {
    PortalShortcut* me;
    std::string predicted;
  };

  // Listens on the request path the portal will use before asking, so that a Response
  // sent before the call's reply is not lost.
  void ask(const char* method, GVariant* args, const std::string& token) {
    // For the sender ":1.42" and the token "velmora1" the path is
    // /org/freedesktop/portal/desktop/request/1_42/velmora1.
    auto* asked_for = new Asked{this, std::string(kPortalPath) + "/request/" + sender_part(bus.get()) + "/" + token};
    await_response(asked_for->predicted);
    ++calls;
    // The default timeout covers only the method's reply, which carries the request's path. The
    // user's decision comes later as the Response and has no time limit here.
    g_dbus_connection_call(bus.get(), kPortal, kPortalPath, kShortcuts, method, args, G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel.get(), asked, asked_for);
  }

  static void asked(GObject* source, GAsyncResult* result, gpointer data) {
    // Owned from the first line, so every early return frees it.
    std::unique_ptr<Asked> asked_for(static_cast<Asked*>(data));
    auto* me = asked_for->me;
    // Counted off before any return; a call left in the count would keep the destructor waiting
    // forever.
    --me->calls;
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Cancelled, answered, or overtaken by its Response (which may come before the reply).
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || me->settled() ||
        me->request != asked_for->predicted)
      return;
    if (!reply) return me->refuse("the desktop portal: " + remote_message(error));
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // A portal older than the token convention names another path, whose Response can
    // only come from now on.
    if (asked_for->predicted != path) me->await_response(path);
  }

  // First step, run once with `own` pushed. Its Response leads to bind() or to a refusal.
  void open() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    std::string token = next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(kSessionToken));
    // Predicted in the same way as a request path, so that the destructor has something to close
    // before the portal has named the session. The Response replaces it.
    session = std::string(kPortalPath) + "/session/" + sender_part(bus.get()) + "/" + kSessionToken;
    ask("CreateSession", g_variant_new("(a{sv})", &options), token);
  }

  // Second step, entered from response() once `session` holds the handle the portal gave. The
  // stage changes first, so that the next Response is read as the answer to BindShortcuts.
  void bind() {
    stage = Stage::Binding;
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(description.c_str()));
    g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(accelerator).c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    // The "@" takes the finished dictionary as a value, whereas the plain a{sv} in the calls below
    // takes a builder and ends it.
    g_variant_builder_add(&shortcuts, "(s@a{sv})", kShortcutId, g_variant_builder_end(&shortcut));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    std::string token = next_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    ask("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options), token);
  }

  static void response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer self) {
    auto* me = static_cast<PortalShortcut*>(self);
    // g_variant_get needs a value that fits its format, so a signal of another shape is dropped
    // before unpacking.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    g_autoptr(GVariant) results = nullptr;
    g_variant_get(params, "(u@a{sv})", &code, &results);
    // Must come before bind(), which sets up the wait for the next request; done afterwards, it
    // would cancel that new wait.
    me->stop_waiting();
    if (me->stage == Stage::Opening) {
      if (code == 1) return me->refuse("the desktop portal's session was cancelled");
      if (code != 0) return me->refuse("the desktop portal could not open a session");
      std::string handle = path_or_string(results, "session_handle");
      // The handle is sent back as type "o" in BindShortcuts, which takes only a valid object
      // path. A missing handle is "" and fails here too.
      if (!g_variant_is_object_path(handle.c_str())) return me->refuse("the desktop portal named no session");
      me->session = handle;
      return me->bind();
    }
    if (me->stage != Stage::Binding) return;
    if (code == 1) return me->refuse("the desktop's confirmation was cancelled");
    if (code != 0) return me->refuse("the desktop portal refused it");
    me->stage = Stage::Bound;
  }

  static void key(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* params,
                  gpointer self) {
    auto* me = static_cast<PortalShortcut*>(self);
    // The subscription names no signal, so whatever else the interface emits on this path arrives
    // here as well. The type check has to come before the unpacking; presses reported before the
    // stage is Bound are dropped.
    if (me->stage != Stage::Bound || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    // The "&" forms borrow the strings from params, so they need no freeing and are valid only
    // during this call. The timestamp and the options are skipped.
    g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (me->session != session || std::string_view(id) != kShortcutId) return;
    std::string_view s = signal;
    if (s != "Activated" && s != "Deactivated") return;
    if (me->handlers.key) me->handlers.key(s == "Activated" ? KeyState::Pressed : KeyState::Released);
  }

  // Runs our context from the caller's until the desktop has answered.
  static gboolean tick(gpointer self) {
    auto* me = static_cast<PortalShortcut*>(self);
    // Pushed because a Response handled below may call bind(), whose call and subscription have to
    // land on `own` too.
    g_main_context_push_thread_default(me->own.get());
    // FALSE handles what is ready without blocking, so the caller's loop is held up only for that
    // work; the timer comes back after kPollMs.
    while (g_main_context_iteration(me->own.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(me->own.get());
    if (!me->settled()) return G_SOURCE_CONTINUE;
    // Cleared before the handler runs, so a destructor called from it finds no source to remove.
    // GLib removes the source itself on the return value below.
    g_source_unref(std::exchange(me->poll, nullptr));
    // Last: the handler may destroy us.
    if (me->stage == Stage::Refused && me->handlers.refused) {
      // Called through a copy, as destroying us from inside the handler would otherwise destroy
      // the function while it runs.
      auto refused = me->handlers.refused;
      refused(me->reason);
    }
    return G_SOURCE_REMOVE;
  }
};

// Defined here because the header only declares PortalShortcut, and delete needs the full type to
// run its destructor.
void PortalShortcutDelete::operator()(PortalShortcut* shortcut) const { delete shortcut; }

std::string portal_key_name(std::string_view code) { return keysym_name(code); }

// Alt and Shift with "PageUp" give "ALT+SHIFT+Prior". The order is fixed, whatever order the
// modifiers were pressed or stored in.
std::string portal_trigger(const Accelerator& accelerator) {
  std::string trigger;
  if (accelerator.modifiers & Accelerator::Control) trigger += "CTRL+";
  if (accelerator.modifiers & Accelerator::Alt) trigger += "ALT+";
  if (accelerator.modifiers & Accelerator::Shift) trigger += "SHIFT+";
  if (accelerator.modifiers & Accelerator::Super) trigger += "LOGO+";
  return trigger + portal_key_name(accelerator.key);
}

std::expected<std::uint32_t, std::string> portal_shortcuts_version(GDBusConnection* bus) {
  if (!bus) return std::unexpected("there is no D-Bus session bus");
  g_autoptr(GError) error = nullptr;
  // The portal may be started on demand: a first call can take a moment.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kShortcuts, "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    // Separates a bus without any portal from a portal that runs but fails the property read,
    // which gets the remote message as its reason.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
      return std::unexpected("no desktop portal runs on the session bus");
    return std::unexpected("the desktop portal offers no global shortcuts (" + remote_message(error) + ")");
  }
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The property arrives inside a variant that may hold any type, so it is checked before being
  // read as a number.
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    return std::unexpected("the desktop portal's global shortcuts give no version");
  return g_variant_get_uint32(value);
}

std::expected<PortalShortcutPtr, std::string> bind_portal_shortcut(GDBusConnection* bus,
                                                                   const Accelerator& accelerator,
                                                                   std::string description,
                                                                   PortalShortcutHandlers handlers,
                                                                   std::chrono::milliseconds wait) {
  if (!bus) return std::unexpected("there is no D-Bus session bus");
  // Without a unique name the request and session paths could not be predicted.
  if (sender_part(bus).empty()) return std::unexpected("the D-Bus connection has no name on a bus");
  // The members not named here take their defaults, `caller` among them, while the caller's
  // context is still the thread's default.
  PortalShortcutPtr me(new PortalShortcut{
      .bus = std::unique_ptr<GDBusConnection, ObjectUnref>(G_DBUS_CONNECTION(g_object_ref(bus))),
      .accelerator = accelerator,
      .description = std::move(description),
      .handlers = std::move(handlers),
  });
  // The keys are reported on the caller's context, the portal's answers on our own.
  me->key_sub = g_dbus_connection_signal_subscribe(bus, kPortal, kShortcuts, nullptr, kPortalPath, nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, PortalShortcut::key, me.get(), nullptr);
  // From here to the pop, calls and subscriptions are tied to `own`. The key subscription above
  // was made earlier for that reason.
  g_main_context_push_thread_default(me->own.get());
  bool waited = false;
  // A negative wait counts as 0, so the alarm is due at once.
  GSource* alarm = g_timeout_source_new(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
  g_source_set_callback(
      alarm,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &waited, nullptr);
  // The loop below blocks until something on `own` is ready, so the alarm has to sit there to wake
  // it. It writes to a local variable and is therefore destroyed before this function returns.
  g_source_attach(alarm, me->own.get());
  me->open();
  while (!me->settled() && !waited) g_main_context_iteration(me->own.get(), TRUE);
  g_source_destroy(alarm);
  g_source_unref(alarm);
  g_main_context_pop_thread_default(me->own.get());
  // The reason is copied into the error before `me` goes out of scope, which closes the session.
  if (me->stage == PortalShortcut::Stage::Refused) return std::unexpected(me->reason);
  // The time is up with no answer yet: tick takes over from the caller's loop, and only from then
  // on can the refused handler be called.
  if (!me->settled()) {
    me->poll = g_timeout_source_new(kPollMs);
    g_source_set_callback(me->poll, PortalShortcut::tick, me.get(), nullptr);
    g_source_attach(me->poll, me->caller.get());
  }
  return me;
}

// The accelerator as it was asked for; the portal's answers do not change it.
const Accelerator& portal_shortcut_accelerator(const PortalShortcut& shortcut) { return shortcut.accelerator; }

bool portal_shortcut_refused(const PortalShortcut& shortcut) {
  return shortcut.stage == PortalShortcut::Stage::Refused;
}

}  // namespace velmora
