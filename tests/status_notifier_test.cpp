// The tray icon on a private session bus, with the test as the panel: it owns the
// StatusNotifierWatcher name, reads the item and clicks in its menu as a panel does.
#include "desktop/status_notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "main_context.hpp"

#include "desktop/icons.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = MenuItem::Kind;

// An object path element may hold only letters, digits and underscores, so the dots of the id
// com.tarnwick.velmora appear as underscores here.
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/com_tarnwick_velmora";
constexpr const char* kMenuPath = "/org/ayatana/NotificationItem/com_tarnwick_velmora/Menu";
constexpr const char* kWatcherXml = R"(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
</interface></node>)";

// The arguments of GetLayout: the parent row, the depth, and an empty list of property names,
// which asks for all of them. Depth 1 stops at the direct children and -1 takes the whole tree.
// The result is a floating reference that the call takes over.
GVariant* layout_args(int parent, int depth) {
  return g_variant_new("(ii@as)", parent, depth, g_variant_new_strv(nullptr, 0));
}

using velmora::testing::spin_until;

// Both ends live in one process on two connections, and their callbacks run on the main context. A
// test therefore has to spin that context before it can see the effect of a message; checking a
// counter straight after a call would race with the bus.
class StatusNotifierBus : public ::testing::Test {
 protected:
  GTestDBus* dbus = nullptr;
  GDBusConnection* app = nullptr;    // the program's connection
  GDBusConnection* panel = nullptr;  // the panel's
  GDBusNodeInfo* watcher_info = nullptr;
  unsigned watcher_object = 0, watcher_name = 0;
  bool watcher_owned = false;
  std::vector<std::string> registered;  // sender + path, as a watcher records items
  // The revisions carried by LayoutUpdated signals, oldest first.
  std::vector<std::uint32_t> layout_updates;
  int title_updates = 0;
  std::vector<std::string> clicked;
  int activations = 0;

  // Opens a connection of its own instead of the shared session one, so the program and the panel
  // get different unique names and really talk through the bus. The message bus flag makes the
  // connection say hello, without which it would have no unique name. The caller owns the result,
  // which is null after a recorded failure.
  static GDBusConnection* connect(const char* address) {
    g_autoptr(GError) error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    EXPECT_NE(c, nullptr) << (error ? error->message : "");
    return c;
  }

  // The watcher object and the signal subscription are in place before own_watcher claims the
  // name. An item may register as soon as the name appears, and a name without its object would
  // answer that call with an error.
  void SetUp() override {
    dbus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(dbus);
    app = connect(g_test_dbus_get_bus_address(dbus));
    panel = connect(g_test_dbus_get_bus_address(dbus));
    ASSERT_TRUE(app && panel);
    watcher_info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          // "&s" borrows the string from params, so it has to be copied before the handler
          // returns; the concatenation below does that.
          const gchar* path = nullptr;
          g_variant_get(params, "(&s)", &path);
          // The item passes only its object path, so the sender's unique name is put in front to
          // tell which program it belongs to.
          static_cast<StatusNotifierBus*>(self)->registered.push_back(std::string(sender) + path);
          // The method has no out arguments, but it still needs an empty reply, or the caller
          // would wait until its timeout.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    watcher_object = g_dbus_connection_register_object(panel, "/StatusNotifierWatcher", watcher_info->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
    // With no filter set, the subscription receives all signals that reach the panel, including
    // those of the bus itself, so the callback picks out the two it counts by their full names.
    g_dbus_connection_signal_subscribe(
        panel, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* signal, GVariant* params,
           gpointer self) {
          auto* me = static_cast<StatusNotifierBus*>(self);
          std::string name = std::string(interface) + "." + signal;
          if (name == "com.canonical.dbusmenu.LayoutUpdated") {
            guint32 revision = 0;
            gint32 parent = 0;
            // LayoutUpdated carries the new revision and the row whose children changed; only the
            // revision is kept.
            g_variant_get(params, "(ui)", &revision, &parent);
            me->layout_updates.push_back(revision);
          }
          if (name == "org.kde.StatusNotifierItem.NewTitle") ++me->title_updates;
        },
        this, nullptr);
    own_watcher();
  }

  // The checks allow for a SetUp that stopped halfway. The name is released while its connection
  // is still held, and the bus goes down last. An item held by a test body is destroyed before
  // this runs, so it can still use app while it takes itself off the bus.
  void TearDown() override {
    if (watcher_name) g_bus_unown_name(watcher_name);
    if (watcher_info) g_dbus_node_info_unref(watcher_info);
    if (app) g_object_unref(app);
    if (panel) g_object_unref(panel);
    g_test_dbus_down(dbus);
    g_object_unref(dbus);
  }

  // Claims the name and waits until the bus confirms it. The flag is cleared first because the
  // restart test calls this twice: a flag left over from the first time would end the wait before
  // the name is back.
  void own_watcher() {
    watcher_owned = false;
    watcher_name = g_bus_own_name_on_connection(
        panel, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<StatusNotifierBus*>(self)->watcher_owned = true;
        },
        nullptr, this, nullptr);
    ASSERT_TRUE(spin_until([&] { return watcher_owned; }));
  }

  // The callbacks write into the fixture, which outlives an item held by a test body. After a
  // failed export the failure is recorded and null returned, so a test that uses the item has to
  // check it first.
  StatusNotifierPtr export_item(std::vector<MenuItem> menu) {
    auto item = export_status_notifier(app, "com.tarnwick.velmora",
                                       {.icon = "/run/velmora-tray.png", .tooltip = "Velmora: Ada", .label = "Ada"},
                                       std::move(menu),
                                       {.activated = [this] { ++activations; },
                                        .menu_item = [this](std::string_view id) { clicked.emplace_back(id); }});
    EXPECT_TRUE(item) << item.error();
    return item ? std::move(*item) : nullptr;
  }

  // A call from the panel, answered while the main context runs; the reply printed, or the error.
  std::string call(const char* path, const char* interface, const char* method, GVariant* args) {
    struct Reply {
      bool done = false;
      std::string text;
    } reply;
    // The call is asynchronous because the item answers on this same thread: a blocking call would
    // keep its handler from running until the timeout. The reply lands in a local variable, so the
    // wait below has to come before the return.
    g_dbus_connection_call(
        panel, g_dbus_connection_get_unique_name(app), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // FALSE leaves types out at the top level, but a value inside a variant is still printed
          // with its type where the text alone would not show it. That is why the expected strings
          // hold <uint32 3> and @av [] while a revision stands bare. For an error only its D-Bus
          // name is kept, so the tests don't depend on its wording.
          g_autofree gchar* text = value ? g_variant_print(value, FALSE) : g_dbus_error_get_remote_error(error);
          r->text = value ? text : std::string("error: ") + text;
          r->done = true;
        },
        &reply);
    EXPECT_TRUE(spin_until([&] { return reply.done; }));
    return reply.text;
  }
  std::string property(const char* name) {
    return call(kItemPath, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  }
  // Sends what a panel sends for a click: the row's number, the event name, a data value and a
  // timestamp. The number is the one from GetLayout, not the item's text id; the program has to
  // map one to the other.
  std::string click(int id) {
    return call(kMenuPath, "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  }
};

// The tests address these rows by number: the first export gives them 1 to 5 in order, separators
// included, and 0 is the root.
const std::vector<MenuItem> kMenu = {
    {.kind = Kind::Text, .id = "tray-header", .label = "Switch Git Profile", .enabled = false},
    {.kind = Kind::Separator},
    {.kind = Kind::Check, .id = "profile:p_1", .label = "snake_case", .checked = true},
    {.kind = Kind::Separator},
    {.kind = Kind::Text, .id = "tray-quit", .label = "Quit Velmora"},
};

TEST_F(StatusNotifierBus, PanelReadsTheItemAndClicksInItsMenu) {
  auto item = export_item(kMenu);
  ASSERT_TRUE(item);
  const std::string me = g_dbus_connection_get_unique_name(app);
  // The registration travels over the bus after the export has returned, so it has to be waited
  // for.
  ASSERT_TRUE(spin_until([&] { return !registered.empty(); }));
  EXPECT_EQ(registered, std::vector<std::string>{me + kItemPath});

  // The title shows the tooltip text; the short label "Ada" appears only in the label properties.
  EXPECT_EQ(property("Title"), "(<'Velmora: Ada'>,)");
  EXPECT_EQ(property("ToolTip"), "(<('', @a(iiay) [], 'Velmora: Ada', '')>,)");
  EXPECT_EQ(property("IconName"), "(<'/run/velmora-tray.png'>,)");
  EXPECT_EQ(property("Menu"), "(<objectpath '" + std::string(kMenuPath) + "'>,)");
  EXPECT_EQ(property("ItemIsMenu"), "(<true>,)");
  EXPECT_EQ(property("XAyatanaLabelGuide"), "(<'Ada'>,)");
  EXPECT_EQ(call(kMenuPath, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "com.canonical.dbusmenu", "Version")),
            "(<uint32 3>,)");

  // A lone underscore in a menu label marks the access key, so "snake_case" has to be sent as
  // "snake__case" to show as written. Properties at their default are left out: 'enabled' appears
  // only on the disabled header, not on the rows that can be clicked.
  EXPECT_EQ(
      call(kMenuPath, "com.canonical.dbusmenu", "GetLayout", layout_args(0, 1)),
      "(1, (0, {'children-display': <'submenu'>}, ["
      "<(1, {'label': <'Switch Git Profile'>, 'enabled': <false>}, @av [])>, <(2, {'type': <'separator'>}, @av [])>, "
      "<(3, {'label': <'snake__case'>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>}, @av [])>, "
      "<(4, {'type': <'separator'>}, @av [])>, <(5, {'label': <'Quit Velmora'>}, @av [])>]))");

  // Clicks on the profile and on "Quit Velmora" reach the core with the items' ids; the
  // disabled header, a separator and other events do nothing; an unknown id is an error.
  EXPECT_EQ(click(3), "()");
  EXPECT_EQ(click(1), "()");
  EXPECT_EQ(click(2), "()");
  EXPECT_EQ(call(kMenuPath, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", 5, "hovered", g_variant_new_int32(0), 0u)),
            "()");
  EXPECT_EQ(click(42), "error: org.freedesktop.DBus.Error.InvalidArgs");
  // EventGroup delivers what it can and returns the ids it did not find: row 5 is clicked and 77
  // comes back, where a single Event with an unknown id fails as a whole.
  EXPECT_EQ(call(kMenuPath, "com.canonical.dbusmenu", "EventGroup",
                 g_variant_new_parsed("([(5, 'clicked', <0>, uint32 0), (77, 'clicked', <0>, uint32 0)],)")),
            "([77],)");
  // Just two entries: the click on row 3 and the one on row 5 inside the group. The hover on row 5
  // came earlier and would have shown up as an extra "tray-quit".
  EXPECT_EQ(clicked, (std::vector<std::string>{"profile:p_1", "tray-quit"}));

  // The middle click, both ways panels send it, shows the window.
  call(kItemPath, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  // The two methods differ in signature: the first takes the pointer's coordinates, this one a
  // timestamp.
  call(kItemPath, "org.kde.StatusNotifierItem", "XAyatanaSecondaryActivate", g_variant_new("(u)", 0u));
  call(kItemPath, "org.kde.StatusNotifierItem", "Scroll", g_variant_new("(is)", 1, "vertical"));
  // Scroll goes unanswered by the activation callback, so the count stays at the two middle
  // clicks.
  EXPECT_EQ(activations, 2);

  // A new menu is announced with a higher revision; the old menu's ids no longer click.
  set_status_notifier_menu(*item, {kMenu[0], kMenu[1], kMenu[4]});
  ASSERT_TRUE(spin_until([&] { return !layout_updates.empty(); }));
  // The first layout had revision 1, so exactly one announcement with 2 is expected.
  EXPECT_EQ(layout_updates, std::vector<std::uint32_t>{2});
  std::string layout = call(kMenuPath, "com.canonical.dbusmenu", "GetLayout", layout_args(0, -1));
  EXPECT_EQ(layout.rfind("(2, ", 0), 0u) << layout;
  // Row numbers go on where the old menu stopped: its rows had 1 to 5, the new ones get 6, 7 and
  // 8, so "Quit Velmora" is 8. A late click from a panel still showing the old menu then gives an
  // error instead of hitting a different row.
  EXPECT_NE(layout.find("<(8, {'label': <'Quit Velmora'>}, @av [])>"), std::string::npos) << layout;
  EXPECT_EQ(click(3), "error: org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(click(8), "()");
  EXPECT_EQ(clicked.back(), "tray-quit");

  // Changes are told only when there are some.
  set_status_notifier_menu(*item, {kMenu[0], kMenu[1], kMenu[4]});
  // This is the text the item was exported with, so of the two tooltip calls only the next one may
  // send NewTitle.
  set_status_notifier_tooltip(*item, "Velmora: Ada");
  set_status_notifier_tooltip(*item, "Velmora \u2014 switch Git identity");
  set_status_notifier_active(*item, false);
  // The two property reads also run the main context before the counters are checked, so a surplus
  // signal has a chance to arrive and be counted.
  EXPECT_EQ(property("Status"), "(<'Passive'>,)");
  EXPECT_EQ(property("Title"), "(<'Velmora \u2014 switch Git identity'>,)");
  EXPECT_EQ(layout_updates.size(), 1u);
  EXPECT_EQ(title_updates, 1);

  // A name from git's configuration that is not UTF-8 reaches the panel, not a crash.
  set_status_notifier_label(*item, "Jos\xe9");
  // D-Bus strings must be valid UTF-8. The lone byte 0xE9 is not, so it is replaced by U+FFFD and
  // the readable part of the name is kept.
  EXPECT_EQ(property("XAyatanaLabel"), "(<'Jos\ufffd'>,)");
}

// A panel reads every property at registration and logs each one missing. GetAll and Get
// agree, each with its type; panels that draw no icon files get the icon itself, in the
// sizes they draw at, as ARGB32 with the alpha byte first.
TEST_F(StatusNotifierBus, AnswersEveryPropertyWithItsType) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the X's, so it gets the string's own buffer and dir holds
  // the real path afterwards.
  std::string dir = (fs::temp_directory_path() / "velmora-tray-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(dir.data()));
  auto png = tray_icon_png();
  // The stream is a temporary that closes at the end of this statement, so the whole image is on
  // disk before the item is exported with its path.
  std::ofstream(fs::path(dir) / "tray.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  auto item = export_status_notifier(app, "com.tarnwick.velmora",
                                     {.icon = dir + "/tray.png", .tooltip = "Velmora: Ada", .label = "Ada"}, kMenu, {});
  ASSERT_TRUE(item) << item.error();

  // The full set of properties with their D-Bus types. It is compared as a whole with what GetAll
  // returned, so a missing property, an extra one and a wrong type all fail the test.
  const std::map<std::string, std::string> types = {
      {"Category", "s"},           {"Id", "s"},
      {"Title", "s"},              {"Status", "s"},
      {"WindowId", "i"},           {"IconName", "s"},
      {"IconPixmap", "a(iiay)"},   {"OverlayIconName", "s"},
      {"OverlayIconPixmap", "a(iiay)"}, {"AttentionIconName", "s"},
      {"AttentionIconPixmap", "a(iiay)"}, {"AttentionMovieName", "s"},
      {"ToolTip", "(sa(iiay)ss)"}, {"ItemIsMenu", "b"},
      {"Menu", "o"},               {"IconThemePath", "s"},
      {"IconAccessibleDesc", "s"}, {"AttentionAccessibleDesc", "s"},
      {"XAyatanaLabel", "s"},      {"XAyatanaLabelGuide", "s"},
      {"XAyatanaOrderingIndex", "u"},
  };
  // Makes one blocking call from the panel's side. The expected type is checked by the call
  // itself, so a reply of another shape counts as an error. The caller owns the reply, which is
  // null after a failure.
  auto get = [&](const char* method, GVariant* args, const char* type) {
    g_autoptr(GError) error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(panel, g_dbus_connection_get_unique_name(app), kItemPath,
                                                  "org.freedesktop.DBus.Properties", method, args,
                                                  G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "");
    return reply;
  };
  // The item answers on this thread's context: calls from the panel run on another thread.
  std::map<std::string, std::string> all_types, all_values;
  std::atomic<bool> done = false;
  std::thread panel_side([&] {
    g_autoptr(GVariant) all = get("GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
    // done is set on this early exit too; without it the main thread would spin for its full 20
    // seconds.
    if (!all) return void(done = true);
    g_autoptr(GVariantIter) iter = nullptr;
    g_variant_get(all, "(a{sv})", &iter);
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    // The loop form frees the previous value on each round, so the body must not release it and
    // must copy what it wants to keep. The name is only borrowed from the reply.
    while (g_variant_iter_loop(iter, "{&sv}", &name, &value)) {
      all_types[name] = g_variant_get_type_string(value);
      // TRUE prints the types as well, so that the text is complete enough to be parsed back into
      // the same value further down.
      g_autofree gchar* text = g_variant_print(value, TRUE);
      all_values[name] = text;
    }
    for (const auto& [property, type] : types) {
      g_autoptr(GVariant) one =
          get("Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", property.c_str()), "(v)");
      if (!one) continue;
      g_autoptr(GVariant) value = nullptr;
      g_variant_get(one, "(v)", &value);
      g_autofree gchar* text = g_variant_print(value, TRUE);
      // Comparing the printed texts checks type and content at once, so Get and GetAll can't drift
      // apart unnoticed.
      EXPECT_EQ(text, all_values[property]) << property;
    }
    done = true;
  });
  EXPECT_TRUE(spin_until([&] { return done.load(); }, 20s));
  // The maps are filled by the other thread without a lock. Joining it first is what makes them
  // fit to read here.
  panel_side.join();
  EXPECT_EQ(all_types, types);
  EXPECT_EQ(all_values["OverlayIconPixmap"], "@a(iiay) []");
  EXPECT_EQ(all_values["AttentionIconPixmap"], "@a(iiay) []");

  // Turns the printed text back into a value. With no end pointer given, the whole string has to
  // be one value of this type, or the result is null.
  g_autoptr(GVariant) pixmaps = g_variant_parse(G_VARIANT_TYPE("a(iiay)"), all_values["IconPixmap"].c_str(), nullptr,
                                                nullptr, nullptr);
  ASSERT_TRUE(pixmaps);
  std::vector<int> sizes;
  for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
    gint32 width = 0, height = 0;
    g_autoptr(GVariant) bytes = nullptr;
    // "@ay" takes the pixel data out as a variant of its own, which the fixed array below needs.
    // That array points into bytes, so it is valid only while bytes lives.
    g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
    sizes.push_back(width);
    EXPECT_EQ(height, width);
    gsize length = 0;
    auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &length, 1));
    // Four bytes for each pixel and no padding at the end of a row: 64 by 64 makes 16384. The
    // check stops the test before the pixels are indexed.
    ASSERT_EQ(length, static_cast<gsize>(width) * height * 4);
    int most_opaque = 0;
    // Steps from pixel to pixel and reads only the alpha byte. The largest value shows that the
    // drawing is still clearly visible at this size and did not fade away in scaling.
    for (gsize p = 0; p < length; p += 4) most_opaque = std::max<int>(most_opaque, argb[p]);
    EXPECT_GT(most_opaque, 160) << width;
    EXPECT_EQ(argb[0], 0) << "the corner is transparent at " << width;
    if (width == 64) {
      // Alpha first, then red, green, blue: a pixel of the tile's dark teal, as drawn.
      const guint8* tile = argb + (32 * 64 + 10) * 4;
      // The pixel lies in row 32, column 10, so its data starts at byte (32 * 64 + 10) * 4 = 8232.
      // All four bytes are compared, so a swapped channel order would show.
      EXPECT_EQ((std::vector<int>{tile[0], tile[1], tile[2], tile[3]}), (std::vector<int>{255, 0x0f, 0x5e, 0x58}));
    }
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
  fs::remove_all(dir);
}

TEST_F(StatusNotifierBus, RegistersAgainWithARestartedPanelAndLeavesTheBusWhenDestroyed) {
  auto item = export_item(kMenu);
  ASSERT_TRUE(spin_until([&] { return registered.size() == 1; }));

  // The panel restarts: its watcher goes, and comes back knowing nothing.
  g_bus_unown_name(std::exchange(watcher_name, 0));
  // The name is gone from the bus by request of the line above, and the id was set to 0 at the
  // same time so that it can't be released twice. This claims it again for the same panel
  // connection.
  own_watcher();
  // The list is not cleared between the two registrations, so a second entry can only come from
  // the item noticing the new owner by itself.
  ASSERT_TRUE(spin_until([&] { return registered.size() == 2; }));
  EXPECT_EQ(registered[1], registered[0]);

  item.reset();
  // The program's connection is still open, so the call reaches it and finds no object at this
  // path. The error is therefore about the method, not about a missing program.
  EXPECT_EQ(property("Title"), "error: org.freedesktop.DBus.Error.UnknownMethod");
  EXPECT_EQ(call(kMenuPath, "com.canonical.dbusmenu", "GetLayout", layout_args(0, -1)),
            "error: org.freedesktop.DBus.Error.UnknownMethod");
}

}  // namespace
}  // namespace velmora
