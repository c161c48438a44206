// Global shortcuts through the desktop portal, on a private session bus with a stand-in
// portal that answers as xdg-desktop-portal does: each call's reply names a Request object,
// and the outcome comes as that object's Response signal. The stand-in sends the Response
// before the reply, so a client that listens only once it has the reply misses it.
#include "desktop/portal_shortcuts.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main_context.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The order of the interfaces matters because they are picked by index: 0 is the shortcuts portal,
// 1 the session object and 2 the settings portal that stands alone when shortcuts are switched
// off.
constexpr const char* kPortalXml = R"xml(
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

using velmora::testing::spin_until;

// The portal, on a thread of its own: the client waits for its answers without running the
// test's main context.
struct StandInPortal {
  // What the portal will answer. It is set before the thread starts and not changed afterwards, so
  // the portal's thread reads it without the lock.
  struct Options {
    bool global_shortcuts = true;  // else only the settings portal is there
    // Both codes go out as the first value of the Response signal: 0 is success, 1 a cancellation
    // by the user, 2 any other end.
    guint32 create_code = 0;
    guint32 bind_code = 0;
    bool hold_bind = false;  // answer BindShortcuts only when told (the user deciding)
  };
  // What the client sent, written by call() on the portal's thread and read by the test through
  // snapshot(). Both sides hold the mutex.
  struct Seen {
    std::string create_options, bind_session, bind_shortcuts, bind_parent;
    std::vector<std::string> closed;
    std::string session;  // the session handle given out
    std::string client;   // the caller's unique name
    // Recorded for every BindShortcuts, held or not; answer_held_bind needs it to address the late
    // Response.
    std::string held_request;
  };

  Options options;
  std::string address;
  // Set by run() before ready turns true. The constructor waits for that, so the test's thread can
  // emit signals on it afterwards.
  GDBusConnection* bus = nullptr;
  // The loop is built on this context, so the two must stay declared in this order. Both exist
  // before the constructor's body starts the thread.
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPortalXml, nullptr);
  std::thread thread;
  std::mutex mutex;
  Seen seen;
  bool ready = false;

  // Returns once the portal owns its bus name, so a client's first call already finds it. If that
  // takes longer than the limit of spin_until, the test records a failure.
  StandInPortal(std::string bus_address, Options o) : options(o), address(std::move(bus_address)) {
    thread = std::thread([this] { run(); });
    EXPECT_TRUE(spin_until([&] {
      std::lock_guard lock(mutex);
      return ready;
    }));
  }
  ~StandInPortal() {
    // The ready flag is set from inside the running loop, so this quit cannot come before the loop
    // starts and get lost. The thread still uses the loop and its context until the join, so they
    // are released only after it.
    g_main_loop_quit(loop);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    g_dbus_node_info_unref(info);
  }

  Seen snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }

  void run() {
    // GDBus delivers method calls and name callbacks in the context that is the thread's default
    // at registration, so this has to come first. Otherwise they would land in the test's main
    // context, which does not run while the client waits for a reply.
    g_main_context_push_thread_default(context);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // A connection of its own rather than the process-wide shared one, so portal and client have
    // different unique names on the bus.
    bus = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable{call, property, nullptr, {}};
    // With shortcuts switched off, the bus name is still owned but the object offers only the
    // settings interface. That is how a desktop without this feature looks to the client.
    g_dbus_connection_register_object(bus, kPortalPath, info->interfaces[options.global_shortcuts ? 0 : 2], &vtable,
                                      this, nullptr, nullptr);
    // The name is requested after the object is registered, so whoever sees the name can already
    // call the object.
    unsigned name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* me = static_cast<StandInPortal*>(self);
          std::lock_guard lock(me->mutex);
          me->ready = true;
        },
        nullptr, this, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(name);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context);
  }

  // The convention clients rely on: /org/freedesktop/portal/desktop/<kind>/<sender>/<token>.
  static std::string handle(const char* kind, const std::string& sender, GVariant* options, const char* key) {
    // For sender :1.5 the colon is dropped and the dot replaced, which gives a path such as
    // /org/freedesktop/portal/desktop/session/1_5/velmora.
    std::string who = sender.substr(1);
    for (char& c : who)
      if (c == '.') c = '_';
    const gchar* token = "t";
    // The token stays "t" when the client names none. The looked-up text is borrowed from the
    // options, so it is valid only as long as they are; the returned path holds a copy.
    g_variant_lookup(options, key, "&s", &token);
    return std::string(kPortalPath) + "/" + kind + "/" + who + "/" + token;
  }

  // Sends the outcome to one client only, from the request's path. A floating results value is
  // taken over by the signal's tuple, so callers do not release it.
  void respond(const std::string& to, const std::string& request, guint32 code, GVariant* results) {
    g_dbus_connection_emit_signal(bus, to.c_str(), request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
  }

  // Works only after a BindShortcuts call has been recorded, since both the receiver and the
  // request path come from it.
  void answer_held_bind(guint32 code) {
    Seen s = snapshot();
    respond(s.client, s.held_request, code, g_variant_new_parsed("@a{sv} {}"));
  }

  // Session and id are free to choose, so a test can also send keys that belong to someone else.
  // The receiver is the client that last opened a session.
  void press(const char* signal, const std::string& session, const char* id) {
    g_dbus_connection_emit_signal(bus, snapshot().client.c_str(), kPortalPath, "org.freedesktop.portal.GlobalShortcuts",
                                  signal, g_variant_new("(ost@a{sv})", session.c_str(), id, guint64{0},
                                                        g_variant_new_parsed("@a{sv} {}")),
                                  nullptr);
  }

  // Serves the portal object and every session object alike and tells them apart by method name
  // alone.
  static void call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<StandInPortal*>(self);
    std::string m = method;
    if (m == "Close") {
      std::lock_guard lock(me->mutex);
      // Close is called on the session object, so the path is the handle of the session being
      // closed.
      me->seen.closed.emplace_back(path);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "CreateSession") {
      g_autoptr(GVariant) options = g_variant_get_child_value(params, 0);
      std::string request = handle("request", sender, options, "handle_token");
      std::string session = handle("session", sender, options, "session_handle_token");
      {
        std::lock_guard lock(me->mutex);
        g_autofree gchar* text = g_variant_print(options, FALSE);
        me->seen.create_options = text;
        me->seen.session = session;
        me->seen.client = sender;
      }
      static const GDBusInterfaceVTable session_vtable{call, nullptr, nullptr, {}};
      // Registered before the Response gives the handle away, so the client can close the session
      // as soon as it knows of it.
      g_dbus_connection_register_object(bus, session.c_str(), me->info->interfaces[1], &session_vtable, me, nullptr,
                                        nullptr);
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      // The handle is included only on success; a refused session gives the client nothing to bind
      // to.
      if (me->options.create_code == 0)
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
      me->respond(sender, request, me->options.create_code, g_variant_builder_end(&results));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    } else if (m == "BindShortcuts") {
      g_autoptr(GVariant) session = g_variant_get_child_value(params, 0);
      g_autoptr(GVariant) shortcuts = g_variant_get_child_value(params, 1);
      g_autoptr(GVariant) parent = g_variant_get_child_value(params, 2);
      g_autoptr(GVariant) options = g_variant_get_child_value(params, 3);
      std::string request = handle("request", sender, options, "handle_token");
      {
        std::lock_guard lock(me->mutex);
        // Printed without type annotations. The tests compare this text, so they depend on the
        // order in which the client writes its entries.
        g_autofree gchar* text = g_variant_print(shortcuts, FALSE);
        me->seen.bind_session = g_variant_get_string(session, nullptr);
        me->seen.bind_shortcuts = text;
        me->seen.bind_parent = g_variant_get_string(parent, nullptr);
        me->seen.held_request = request;
      }
      // A held bind still gets its method reply below, so the client knows its request but hears
      // no outcome until answer_held_bind is called.
      if (!me->options.hold_bind)
        me->respond(sender, request, me->options.bind_code,
                    g_variant_new_parsed("@a{sv} {'shortcuts': <@a(sa{sv}) [('quick-switch', "
                                         "{'trigger_description': <'Ctrl+Meta+G'>})]>}"));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    }
  }

  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer) {
    // Version is the one property in the XML, so the name needs no check.
    return g_variant_new_uint32(1);
  }
};

// Gives each test a private bus and a client connection, and collects what the callbacks report.
// Connections are made on the test's thread, so their signals arrive when spin_until runs the
// default main context.
class PortalShortcuts : public ::testing::Test {
 protected:
  GTestDBus* dbus = nullptr;
  GDBusConnection* app = nullptr;
  std::vector<KeyState> keys;
  std::vector<std::string> refusals;

  void SetUp() override {
    dbus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(dbus);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    app = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(dbus), flags, nullptr, nullptr, nullptr);
    ASSERT_TRUE(app);
  }
  void TearDown() override {
    // Null when the connection failed in SetUp, as TearDown runs even then.
    if (app) g_object_unref(app);
    g_test_dbus_down(dbus);
    g_object_unref(dbus);
  }

  // The test's local variable owns the portal, so it stops at the end of the test body, before
  // TearDown takes the bus away.
  std::unique_ptr<StandInPortal> portal(StandInPortal::Options options = {}) {
    return std::make_unique<StandInPortal>(g_test_dbus_get_bus_address(dbus), options);
  }

  // The text must be a valid accelerator, as the parsed result is used unchecked. The wait bounds
  // how long the call stays for the desktop's decision; when it runs out, a shortcut comes back
  // with the question still open.
  std::expected<PortalShortcutPtr, std::string> bind(std::string_view text, std::chrono::milliseconds wait = 5s) {
    return bind_portal_shortcut(app, *parse_accelerator(text), "Open the Velmora quick switcher",
                                {.key = [this](KeyState s) { keys.push_back(s); },
                                 .refused = [this](std::string why) { refusals.push_back(std::move(why)); }},
                                wait);
  }
};

TEST_F(PortalShortcuts, BindsTheTriggerAndReportsPressAndReleaseOfItsOwnShortcut) {
  auto stand_in = portal();
  EXPECT_EQ(portal_shortcuts_version(app), 1u);
  auto shortcut = bind("Command+Control+G");
  ASSERT_TRUE(shortcut) << shortcut.error();
  auto seen = stand_in->snapshot();
  EXPECT_NE(seen.create_options.find("'session_handle_token': <'velmora'>"), std::string::npos) << seen.create_options;
  // Binding has to use the handle from the session's Response.
  EXPECT_EQ(seen.bind_session, seen.session);
  // Command+Control+G comes out with the modifiers in the portal's order and the letter in lower
  // case.
  EXPECT_EQ(seen.bind_shortcuts,
            "[('quick-switch', {'description': <'Open the Velmora quick switcher'>, "
            "'preferred_trigger': <'CTRL+LOGO+g'>})]");
  EXPECT_EQ(seen.bind_parent, "");

  // Only this session's shortcut counts, and each press and release once, in order.
  stand_in->press("Activated", seen.session, "other");
  stand_in->press("Activated", "/org/freedesktop/portal/desktop/session/x/other", "quick-switch");
  stand_in->press("Activated", seen.session, "quick-switch");
  stand_in->press("Deactivated", seen.session, "quick-switch");
  ASSERT_TRUE(spin_until([&] { return keys.size() >= 2; }));
  // Running on for a moment gives a foreign or doubled signal time to arrive, which the exact
  // comparison would then catch.
  spin_until([] { return false; }, 100ms);
  EXPECT_EQ(keys, (std::vector<KeyState>{KeyState::Pressed, KeyState::Released}));

  // Gone: the session is closed, and its keys no longer reach anyone.
  shortcut->reset();
  // Nothing runs the main context in between, so the Close must have reached the portal by the
  // time the release returns.
  EXPECT_EQ(stand_in->snapshot().closed, std::vector<std::string>{seen.session});
  stand_in->press("Activated", seen.session, "quick-switch");
  spin_until([] { return false; }, 100ms);
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_TRUE(refusals.empty());
}

TEST_F(PortalShortcuts, TheDesktopsRefusalIsTheReason) {
  // Each case fails one step and leaves the other at 0. The same code reads differently by step: 1
  // is a cancelled session in one and a cancelled confirmation in the other.
  struct {
    StandInPortal::Options options;
    const char* reason;
  } cases[] = {
      {{.create_code = 1}, "the desktop portal's session was cancelled"},
      {{.create_code = 2}, "the desktop portal could not open a session"},
      {{.bind_code = 1}, "the desktop's confirmation was cancelled"},
      {{.bind_code = 2}, "the desktop portal refused it"},
  };
  for (const auto& c : cases) {
    // A new portal for each case. The previous one is gone by the end of its pass, which frees the
    // bus name for the next.
    auto stand_in = portal(c.options);
    auto shortcut = bind("Alt+Shift+F5");
    ASSERT_FALSE(shortcut) << c.reason;
    EXPECT_EQ(shortcut.error(), c.reason);
  }
  // A refusal within the wait is the call's returned error and is not reported a second time
  // through the callback.
  EXPECT_TRUE(refusals.empty());
}

TEST_F(PortalShortcuts, WithoutThePortalOrItsInterfaceTheVersionSaysWhy) {
  // No portal has been started yet, so nobody owns the name on this bus.
  EXPECT_EQ(portal_shortcuts_version(app).error(), "no desktop portal runs on the session bus");
  EXPECT_EQ(portal_shortcuts_version(nullptr).error(), "there is no D-Bus session bus");
  EXPECT_FALSE(bind("Control+K"));

  auto stand_in = portal({.global_shortcuts = false});
  auto version = portal_shortcuts_version(app);
  ASSERT_FALSE(version);
  // Only the beginning is compared, since the text in the parentheses is not fixed here.
  EXPECT_EQ(version.error().rfind("the desktop portal offers no global shortcuts (", 0), 0u) << version.error();
}

// The first time, the desktop asks the user; the caller is not held up meanwhile.
TEST_F(PortalShortcuts, AnAnswerAfterTheWaitStillCounts) {
  {
    auto stand_in = portal({.hold_bind = true});
    // The portal will not answer by itself, so the 100 ms run out and the call returns with the
    // bind undecided.
    auto shortcut = bind("Control+Alt+K", 100ms);
    ASSERT_TRUE(shortcut) << shortcut.error();
    EXPECT_NE(stand_in->snapshot().bind_shortcuts.find("'CTRL+ALT+k'"), std::string::npos);
    auto session = stand_in->snapshot().session;
    stand_in->press("Activated", session, "quick-switch");  // not bound yet
    stand_in->answer_held_bind(0);
    // Long enough for the early press and the approval both to be handled. Had the early press
    // counted, the comparison below would find two entries instead of one.
    spin_until([] { return false; }, 200ms);
    stand_in->press("Activated", session, "quick-switch");
    ASSERT_TRUE(spin_until([&] { return !keys.empty(); }));
    EXPECT_EQ(keys, std::vector<KeyState>{KeyState::Pressed});
    EXPECT_FALSE(portal_shortcut_refused(**shortcut));
  }
  // The inner scope has ended, so the first portal has given up the bus name that this one needs.
  auto stand_in = portal({.hold_bind = true});
  auto shortcut = bind("Control+Alt+K", 100ms);
  ASSERT_TRUE(shortcut);
  stand_in->answer_held_bind(1);
  ASSERT_TRUE(spin_until([&] { return !refusals.empty(); }));
  // The wording equals that of a refusal within the wait, but after the call has returned it can
  // arrive only through the callback.
  EXPECT_EQ(refusals, std::vector<std::string>{"the desktop's confirmation was cancelled"});
  EXPECT_TRUE(portal_shortcut_refused(**shortcut));
}

TEST(PortalTrigger, ModifiersThenTheKeysymName) {
  struct {
    const char* accelerator;
    const char* trigger;
  } cases[] = {
      {"Command+Control+G", "CTRL+LOGO+g"},   {"Super+G", "LOGO+g"},
      {"Ctrl+Alt+K", "CTRL+ALT+k"},           {"Shift+Alt+Control+Super+1", "CTRL+ALT+SHIFT+LOGO+1"},
      {"Control+Space", "CTRL+space"},        {"Alt+F12", "ALT+F12"},
      {"Control+Quote", "CTRL+apostrophe"},   {"Control+PageUp", "CTRL+Prior"},
      {"Control+Numpad7", "CTRL+KP_7"},       {"Control+NumpadEnter", "CTRL+KP_Enter"},
      {"Control+Enter", "CTRL+Return"},       {"Control+Backquote", "CTRL+grave"},
  };
  for (const auto& c : cases) EXPECT_EQ(portal_trigger(*parse_accelerator(c.accelerator)), c.trigger) << c.accelerator;
  // Any key the accelerator parser lists must have a portal name, so adding a key there without
  // one here fails this test.
  for (const auto& code : accelerator_key_codes()) EXPECT_NE(portal_key_name(code), "") << code;
}

}  // namespace
}  // namespace velmora
