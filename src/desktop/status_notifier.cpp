/*
 * Puts a tray item and its menu on the session bus as two GDBus objects and answers the panel's
 * calls from state held in memory. export_status_notifier builds the StatusNotifier, registers
 * both objects and then watches for the watcher service, which is told the item's path each time
 * it appears. Panels pull what they need through the property and method callbacks; the set_
 * functions store a new value first and then emit a signal, so that the panel asks again. Clicks
 * travel the other way, from menu_call through event and run_clicks to the handlers. The callbacks
 * hold a raw pointer to the StatusNotifier, so its destructor ends the registrations and the
 * watch.
 */
#include "desktop/status_notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>

#include "desktop/dbus_menu.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The order of the two interfaces matters: export_status_notifier takes the item as interfaces[0]
// and the menu as interfaces[1]. GDBus checks incoming arguments against these signatures before
// it calls menu_call, so the g_variant_get formats there have to change together with this text.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconAccessibleDesc" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="AttentionAccessibleDesc" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <method name="Activate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" name="x" direction="in"/><arg type="i" name="y" direction="in"/></method>
    <method name="Scroll"><arg type="i" name="delta" direction="in"/><arg type="s" name="orientation" direction="in"/></method>
    <method name="XAyatanaSecondaryActivate"><arg type="u" name="timestamp" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg type="s" name="status"/></signal>
    <signal name="NewToolTip"/>
    <signal name="XAyatanaNewLabel"><arg type="s" name="label"/><arg type="s" name="guide"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
    <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  </interface>
</node>)xml";

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};

// Parsed once; the text is ours, so it parses.
GDBusNodeInfo* introspection() {
  static const std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> info(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  // Borrowed: the static keeps the reference, so callers must not unref it.
  return info.get();
}

const char* status_text(bool active) { return active ? "Active" : "Passive"; }

// An empty array has no element to take its type from, so the type is spelled out. The result is
// floating and is taken over by the tuple or reply it goes into.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// One a(iiay) entry: ARGB32 in network byte order, whatever the machine's.
GVariant* pixmap(GdkPixbuf* image) {
  int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
  bool alpha = gdk_pixbuf_get_has_alpha(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  std::vector<guchar> argb;
  argb.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows may be padded, so the row offset uses the stride and not width times channels. A 17
      // pixel wide RGB image has 51 bytes of pixels per row but may have a stride of 52; pixel
      // x=2, y=1 then starts at 52 + 6 = 58.
      const guchar* p = pixels + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * channels;
      // GdkPixbuf stores R, G, B and then alpha if there is any: 10, 20, 30, 128 becomes 128, 10,
      // 20, 30. Without alpha the pixel counts as opaque; p[3] would already be the next pixel or
      // padding.
      argb.insert(argb.end(), {alpha ? p[3] : guchar{255}, p[0], p[1], p[2]});
    }
  // Copies the bytes, so the vector may go out of scope while the variant lives on.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

// For panels that draw no icon files. Read when asked: panels ask once per registration.
Variant status_notifier_pixmaps(const std::string& png) {
  // The sizes panels draw at, none larger than the image.
  constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(iiay)"));
  // An empty path or a file that cannot be loaded leaves the image null, and the panel gets an
  // empty but correctly typed array instead of an error.
  g_autoptr(GdkPixbuf) image = png.empty() ? nullptr : gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (image) {
    int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image), largest = std::max(width, height);
    // Sizes measure the longer side. A 64x32 image yields 16x8, 22x11, 24x12, 32x16, 48x24 and
    // 64x32; a 40x40 one stops after 32, since 48 would enlarge it.
    for (int size : kSizes) {
      if (size > largest) break;
      // Integer division can reach zero for very narrow images: a 64x1 strip at size 16 gives 1 *
      // 16 / 64 = 0, which is raised to 1 because a pixbuf needs at least one pixel each way.
      int w = std::max(1, width * size / largest), h = std::max(1, height * size / largest);
      // At full size the image itself is used with an extra reference, so that the automatic unref
      // is right in both cases.
      g_autoptr(GdkPixbuf) scaled =
          size == largest ? GDK_PIXBUF(g_object_ref(image)) : gdk_pixbuf_scale_simple(image, w, h, GDK_INTERP_HYPER);
      if (scaled) g_variant_builder_add_value(&out, pixmap(scaled));
    }
    // Below 16 pixels the loop ends before adding anything, so a 12x12 image is sent as it is.
    if (largest < kSizes[0]) g_variant_builder_add_value(&out, pixmap(image));
  }
  // The builder's result is floating; sinking it makes a full reference for Variant to own.
  return Variant(g_variant_ref_sink(g_variant_builder_end(&out)));
}

// The "&s" format only lends a pointer into the array, and emplace_back makes the copy that
// outlives it.
std::vector<std::string> strings(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

std::vector<std::int32_t> ints(GVariant* array) {
  std::vector<std::int32_t> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  gint32 i = 0;
  while (g_variant_iter_next(&iter, "i", &i)) out.push_back(i);
  return out;
}

// Answering uses up the invocation, so a caller has to return right after this and must not reply
// again.
void invalid_args(GDBusMethodInvocation* invocation, const std::string& message) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", message.c_str());
}

}  // namespace

struct StatusNotifier {
  std::unique_ptr<GDBusConnection, ObjectUnref> bus;
  std::string path, menu_path, app_id;
  StatusNotifierState state;
  DbusMenu menu;
  StatusNotifierHandlers handlers;
  // Zero means not registered or not watching, which lets the destructor also clean up after an
  // export that failed halfway.
  unsigned item_object = 0, menu_object = 0, watch = 0;

  // Runs before the members are destroyed, so the bus reference is still there for unregistering.
  ~StatusNotifier() {
    if (watch) g_bus_unwatch_name(watch);
    if (item_object) g_dbus_connection_unregister_object(bus.get(), item_object);
    if (menu_object) g_dbus_connection_unregister_object(bus.get(), menu_object);
  }

  // The null destination broadcasts the signal to whoever listens. Floating args are consumed by
  // the call, and a failure to send is not reported.
  void emit(const std::string& at, const char* interface, const char* name, GVariant* args = nullptr) {
    g_dbus_connection_emit_signal(bus.get(), nullptr, at.c_str(), interface, name, args, nullptr);
  }

  void activated() {
    if (handlers.activated) handlers.activated();
  }

  // Whether the event named an item of the current menu. Only a click on an enabled item
  // does anything; the core sends a new menu with the new check marks.
  bool event(std::int32_t id, std::string_view event_id, std::vector<std::string>& clicked) {
    // Id 0 is the menu's root, which is a valid target without being an item: an event for it is
    // accepted and does nothing.
    const MenuItem* item = dbus_menu_item(menu, id);
    if (id != 0 && !item) return false;
    // Translates the bus's number into the item's own string id and stores a copy, which stays
    // valid when a handler replaces the menu later.
    if (item && event_id == "clicked" && item->enabled && item->kind != MenuItem::Kind::Separator)
      clicked.push_back(item->id);
    return true;
  }

  // After the reply: a handler may change the menu or end the program.
  void run_clicks(const std::vector<std::string>& clicked) {
    for (const auto& id : clicked)
      if (handlers.menu_item) handlers.menu_item(id);
  }

  static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<StatusNotifier*>(self);
    // None of the item's methods returns a value, so one empty reply fits them all, including
    // ContextMenu and Scroll, which are accepted without effect. It goes out first because the
    // handler may take long or end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::string_view m = method;
    // A primary click opens the menu (ItemIsMenu); a panel that activates anyway, and the
    // middle click, show the window.
    if (m == "Activate" || m == "SecondaryActivate" || m == "XAyatanaSecondaryActivate") me->activated();
  }

  // GDBus takes over the returned variant; a null return must come with the error set. The names
  // and types here have to agree with kIntrospection.
  static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer self) {
    auto* me = static_cast<StatusNotifier*>(self);
    const auto& s = me->state;
    std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(me->app_id.c_str());
    if (n == "Title") return g_variant_new_string(s.tooltip.c_str());
    if (n == "Status") return g_variant_new_string(status_text(s.active));
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string(s.icon.c_str());
    // The tooltip text goes into the title field, while the icon name, pixmaps and body stay
    // empty. Title above returns the same string.
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), s.tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (n == "Menu") return g_variant_new_object_path(me->menu_path.c_str());
    // The guide is the label itself, as in the signal sent by set_status_notifier_label.
    if (n == "XAyatanaLabel" || n == "XAyatanaLabelGuide") return g_variant_new_string(s.label.c_str());
    if (n == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
    // Loads and scales the image file anew on each read, also when a panel fetches all properties
    // at once. release hands the reference to GDBus; without it the variant would be unreferenced
    // on return.
    if (n == "IconPixmap") return status_notifier_pixmaps(s.icon).release();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
    if (n == "IconThemePath" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName" ||
        n == "IconAccessibleDesc" || n == "AttentionAccessibleDesc")
      return g_variant_new_string("");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // Each branch has to answer the invocation exactly once. Arguments fetched with "@" are new
  // references, freed by g_autoptr; strings fetched with "&s" point into params and must not be
  // freed.
  static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<StatusNotifier*>(self);
    std::string_view m = method;
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      g_autoptr(GVariant) names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      auto layout = dbus_menu_layout(me->menu, parent, depth, strings(names));
      if (!layout) return invalid_args(invocation, layout.error());
      // The revision goes with the layout it describes, so the panel can match it against the one
      // announced by LayoutUpdated. The reply takes its own reference, and layout drops its own at
      // the end of the branch.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u@(ia{sv}av))", me->menu.revision, layout->get()));
    } else if (m == "GetGroupProperties") {
      g_autoptr(GVariant) ids = nullptr;
      g_autoptr(GVariant) names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      Variant group = dbus_menu_group_properties(me->menu, ints(ids), strings(names));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", group.get()));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      auto value = dbus_menu_property(me->menu, id, name);
      if (!value) return invalid_args(invocation, value.error());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value->get()));
    } else if (m == "Event") {
      gint32 id = 0;
      const gchar* event_id = nullptr;
      // The two null pointers skip the event's data and timestamp, which are not used.
      g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
      std::vector<std::string> clicked;
      if (!me->event(id, event_id, clicked))
        return invalid_args(invocation, "no menu item with id " + std::to_string(id));
      g_dbus_method_invocation_return_value(invocation, nullptr);
      me->run_clicks(clicked);
    } else if (m == "EventGroup") {
      // Here the format allocates an iterator, which g_autoptr frees.
      g_autoptr(GVariantIter) events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder missing;
      g_variant_builder_init(&missing, G_VARIANT_TYPE("ai"));
      std::vector<std::string> clicked;
      gint32 id = 0;
      const gchar* event_id = nullptr;
      // An unknown id does not stop the rest. With clicks on 3 and 99, where 3 is an enabled item
      // and 99 does not exist, the reply lists 99 and the click on 3 still runs afterwards.
      while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, nullptr, nullptr))
        if (!me->event(id, event_id, clicked)) g_variant_builder_add(&missing, "i", id);
      // Passing the builder for "ai" ends it and uses it up, so it needs no clearing.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &missing));
      me->run_clicks(clicked);
    } else if (m == "AboutToShow") {
      // The menu is always whole: nothing to fetch first.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      g_autoptr(GVariant) ids = nullptr;
      g_variant_get(params, "(@ai)", &ids);
      GVariantBuilder missing;
      g_variant_builder_init(&missing, G_VARIANT_TYPE("ai"));
      // Only ids that are neither the root nor in the current menu are reported; the list of menus
      // needing an update stays empty, in line with the FALSE of AboutToShow.
      for (auto id : ints(ids))
        if (id != 0 && !dbus_menu_item(me->menu, id)) g_variant_builder_add(&missing, "i", id);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &missing));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }

  // Takes no part of the object's state: these answers are the same for the whole life of the
  // menu.
  static GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError** error, gpointer) {
    std::string_view n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  // By object path: the watcher pairs it with our connection's name.
  static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
    auto* me = static_cast<StatusNotifier*>(self);
    // Sent without a callback, so a refusal by the watcher goes unnoticed here; the next attempt
    // comes when the watcher's name appears again.
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", me->path.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }
};

// Defined here because callers see StatusNotifier only as a forward declaration and could not
// delete it themselves.
void StatusNotifierDelete::operator()(StatusNotifier* item) const { delete item; }

std::string status_notifier_path(std::string_view app_id) {
  std::string path = "/org/ayatana/NotificationItem/";
  // Object paths allow only ASCII letters, digits and underscores between the slashes:
  // "my-app.tray" becomes "my_app_tray". The cast is needed because isalnum is undefined for
  // negative char values. Different ids can end up with the same path.
  for (char c : app_id) path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return path;
}

std::expected<StatusNotifierPtr, std::string> export_status_notifier(GDBusConnection* bus, std::string_view app_id,
                                                                     StatusNotifierState state,
                                                                     std::vector<MenuItem> menu,
                                                                     StatusNotifierHandlers handlers) {
  // The null entry is the property setter: the introspection declares every property read-only.
  static const GDBusInterfaceVTable item_vtable{StatusNotifier::item_call, StatusNotifier::item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable{StatusNotifier::menu_call, StatusNotifier::menu_property, nullptr, {}};
  // On the heap from the start, because the registrations below keep its address. Returning the
  // smart pointer moves only the pointer, not the object.
  StatusNotifierPtr me(new StatusNotifier{
      .bus = std::unique_ptr<GDBusConnection, ObjectUnref>(G_DBUS_CONNECTION(g_object_ref(bus))),
      .path = status_notifier_path(app_id),
      .app_id = std::string(app_id),
      .state = std::move(state),
      .menu = {.items = std::move(menu)},
      .handlers = std::move(handlers),
  });
  me->menu_path = me->path + "/Menu";
  // The bus carries only UTF-8; a name from git's configuration need not be.
  for (auto* text : {&me->state.icon, &me->state.tooltip, &me->state.label}) *text = utf8_lossy(*text);
  g_autoptr(GError) error = nullptr;
  GDBusNodeInfo* info = introspection();
  me->item_object = g_dbus_connection_register_object(bus, me->path.c_str(), info->interfaces[0], &item_vtable,
                                                      me.get(), nullptr, &error);
  // Skipped when the item failed, so the first error is kept. A zero menu_object then stands for
  // either failure, and leaving the function unregisters whatever had succeeded.
  if (me->item_object)
    me->menu_object = g_dbus_connection_register_object(bus, me->menu_path.c_str(), info->interfaces[1], &menu_vtable,
                                                        me.get(), nullptr, &error);
  if (!me->menu_object)
    return std::unexpected(std::string("could not put the tray icon on the bus: ") + error->message);
  // Comes last: once registered with the watcher, a panel may start reading, and by then both
  // objects have to be in place. The callback is also called for a watcher that is already
  // running.
  me->watch = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             StatusNotifier::watcher_appeared, nullptr, me.get(), nullptr);
  return me;
}

void set_status_notifier_menu(StatusNotifier& item, std::vector<MenuItem> menu) {
  DbusMenu next = next_dbus_menu(item.menu, std::move(menu));
  // An unchanged revision means the new list makes no difference to the panel, so the old menu
  // stays and no signal is sent.
  if (next.revision == item.menu.revision) return;
  item.menu = std::move(next);
  // Sent after the new menu is stored, so a GetLayout that follows sees it. Parent 0 marks the
  // whole tree as changed.
  item.emit(item.menu_path, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", item.menu.revision, 0));
}

void set_status_notifier_tooltip(StatusNotifier& item, std::string tooltip) {
  // Converted before the comparison because the stored text is converted too; comparing raw text
  // with invalid bytes would find a difference every time.
  tooltip = utf8_lossy(tooltip);
  if (tooltip == item.state.tooltip) return;
  item.state.tooltip = std::move(tooltip);
  // Title and ToolTip are both drawn from this string, so each needs its own signal.
  item.emit(item.path, kItemInterface, "NewTitle");
  item.emit(item.path, kItemInterface, "NewToolTip");
}

void set_status_notifier_label(StatusNotifier& item, std::string label) {
  label = utf8_lossy(label);
  if (label == item.state.label) return;
  item.state.label = std::move(label);
  // Points into the stored string, not the moved-from argument, and stays valid while
  // g_variant_new copies it for label and guide.
  const char* text = item.state.label.c_str();
  item.emit(item.path, kItemInterface, "XAyatanaNewLabel", g_variant_new("(ss)", text, text));
}

void set_status_notifier_icon(StatusNotifier& item, std::string icon) {
  icon = utf8_lossy(icon);
  if (icon == item.state.icon) return;
  item.state.icon = std::move(icon);
  // Covers IconName and IconPixmap alike, as both come from this path.
  item.emit(item.path, kItemInterface, "NewIcon");
}

void set_status_notifier_active(StatusNotifier& item, bool active) {
  // Without this check, setting the same state again would send the panel a needless signal.
  if (active == item.state.active) return;
  item.state.active = active;
  item.emit(item.path, kItemInterface, "NewStatus", g_variant_new("(s)", status_text(active)));
}

}  // namespace velmora
