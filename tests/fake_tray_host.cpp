// A stand-in for a desktop panel's tray: owns org.kde.StatusNotifierWatcher on the session
// bus and accepts every item, as a panel with tray support does. The desktop tests start
// it where the program must find a tray host; without it the bus has none.
#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

GPtrArray* items = nullptr;

struct Host {
  GDBusNodeInfo* info;
  GMainLoop* loop;
};

void call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&s)", &path);
    // Items register by object path (the sender is the service) or by bus name.
    g_autofree gchar* item = path[0] == '/' ? g_strconcat(sender, path, nullptr) : g_strdup(path);
    g_ptr_array_add(items, g_strdup(item));
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&list, "s", g_ptr_array_index(items, i));
  return g_variant_builder_end(&list);
}

void acquired_bus(GDBusConnection* bus, const gchar*, gpointer host) {
  static const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", static_cast<Host*>(host)->info->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
}

void acquired_name(GDBusConnection*, const gchar*, gpointer) {
  std::puts("ready");  // the test waits for this line
  std::fflush(stdout);
}

void lost_name(GDBusConnection*, const gchar*, gpointer host) { g_main_loop_quit(static_cast<Host*>(host)->loop); }

}  // namespace

int main() {
  items = g_ptr_array_new_with_free_func(g_free);
  g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  Host host{info, loop};
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, acquired_bus,
                 acquired_name, lost_name, &host, nullptr);
  g_main_loop_run(loop);
  return 0;
}
