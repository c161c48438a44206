// The tray's menu in the com.canonical.dbusmenu form a panel asks for: layouts and item
// properties built from the core's item list on request, nothing kept per item. Plain
// functions, no bus: the exporter (status_notifier) answers the calls with them.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"

namespace velmora {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
// An owned, non-floating reference.
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The menu as the panel sees it: the root has id 0, items[i] has id first_id + i.
struct DbusMenu {
  std::vector<MenuItem> items;
  std::uint32_t revision = 1;
  std::int32_t first_id = 1;
};

// The menu that follows `menu` when the core sends `items`: unchanged when they are the
// same; else the next revision with ids never used by the previous one, so a click the panel
// sends for an item of the old menu cannot land on a different item of the new one.
DbusMenu next_dbus_menu(const DbusMenu& menu, std::vector<MenuItem> items);

// dbusmenu reads "_" as a mnemonic marker: doubled, a label shows as typed. Bytes that
// are not UTF-8 become U+FFFD, as the bus carries only UTF-8.
std::string dbus_menu_label(std::string_view label);

// The item with this id; nothing for the root and for ids not in the menu.
const MenuItem* dbus_menu_item(const DbusMenu& menu, std::int32_t id);

// GetLayout's (ia{sv}av) for node `parent`, children down to `depth` levels (-1: all).
// Only the properties named are given, all when `names` is empty.
std::expected<Variant, std::string> dbus_menu_layout(const DbusMenu& menu, std::int32_t parent, std::int32_t depth,
                                                     const std::vector<std::string>& names);

// GetGroupProperties' a(ia{sv}): the nodes asked for that exist, every node when `ids` is empty.
Variant dbus_menu_group_properties(const DbusMenu& menu, const std::vector<std::int32_t>& ids,
                                   const std::vector<std::string>& names);

// GetProperty's value; an error for an unknown id or a property the node does not carry.
std::expected<Variant, std::string> dbus_menu_property(const DbusMenu& menu, std::int32_t id, std::string_view name);

}  // namespace velmora
