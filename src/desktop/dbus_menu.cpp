/*
 * Turns a flat list of menu items into the GVariant replies a panel asks for over the D-Bus menu
 * protocol. Id 0 is the root, and items take consecutive ids from `first_id`, so an id maps to an
 * index by subtraction. Each changed list gets a fresh id range and a higher revision, so that a
 * late request for an old item finds nothing instead of a different item. Inner helpers build
 * floating variants, which are either consumed by an enclosing builder or turned into owned ones
 * on return.
 */
#include "desktop/dbus_menu.hpp"

#include <algorithm>
#include <limits>

#include "base/utf8.hpp"

namespace velmora {

namespace {

bool exists(const DbusMenu& menu, std::int32_t id) { return id == 0 || dbus_menu_item(menu, id) != nullptr; }

// An empty list of names asks for all properties.
bool wanted(const std::vector<std::string>& names, std::string_view name) {
  return names.empty() || std::ranges::find(names, name) != names.end();
}

// The node's a{sv}, floating. Defaults (enabled, visible, a plain item) are left out, as
// the protocol lets a panel assume them.
GVariant* properties(const DbusMenu& menu, std::int32_t id, const std::vector<std::string>& names) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
  auto add = [&](const char* name, GVariant* value) {
    if (wanted(names, name))
      g_variant_builder_add(&props, "{sv}", name, value);
    else
      g_variant_unref(g_variant_ref_sink(value));
  };
  if (id == 0) {
    add("children-display", g_variant_new_string("submenu"));
  } else if (const MenuItem* item = dbus_menu_item(menu, id)) {
    if (item->kind == MenuItem::Kind::Separator) {
      add("type", g_variant_new_string("separator"));
    } else {
      add("label", g_variant_new_string(dbus_menu_label(item->label).c_str()));
      if (!item->enabled) add("enabled", g_variant_new_boolean(FALSE));
      if (item->kind == MenuItem::Kind::Check) {
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state", g_variant_new_int32(item->checked ? 1 : 0));
      }
    }
  }
  return g_variant_builder_end(&props);
}

// (ia{sv}av), floating.
GVariant* node(const DbusMenu& menu, std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // The menu is flat: only the root has children.
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
      auto child = menu.first_id + static_cast<std::int32_t>(i);
      g_variant_builder_add(&children, "v", node(menu, child, depth < 0 ? depth : depth - 1, names));
    }
  }
  // `@a{sv}` takes the finished dictionary as it is, while `av` takes the builder and ends it,
  // giving an empty array for a node without children.
  return g_variant_new("(i@a{sv}av)", id, properties(menu, id, names), &children);
}

Variant owned(GVariant* floating) { return Variant(g_variant_ref_sink(floating)); }

}  // namespace

DbusMenu next_dbus_menu(const DbusMenu& menu, std::vector<MenuItem> items) {
  if (items == menu.items) return menu;
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  auto old_size = static_cast<std::int64_t>(menu.items.size()), new_size = static_cast<std::int64_t>(items.size());
  // Three items from id 1 hold 1 to 3, so the next list starts at 4. The sum is done in 64 bits,
  // so it can be compared with the 32-bit limit without overflowing.
  std::int64_t first = menu.first_id + old_size;
  // Years of rebuilds from now: start over below the old menu's ids.
  if (first + new_size > kMax) first = 1;
  return {.items = std::move(items), .revision = menu.revision + 1, .first_id = static_cast<std::int32_t>(first)};
}

// A single underscore marks an access key in this protocol, so `my_repo` is sent as `my__repo` to
// show one. Invalid UTF-8 is replaced first, because g_variant_new_string requires valid text.
std::string dbus_menu_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (char c : utf8_lossy(label)) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// With `first_id` 4 and three items, id 5 gives index 1, while id 3 from the previous list gives
// -1 and null. The pointer refers into `menu.items` and lasts only as long as that does.
const MenuItem* dbus_menu_item(const DbusMenu& menu, std::int32_t id) {
  std::int64_t index = std::int64_t{id} - menu.first_id;
  if (id <= 0 || index < 0 || index >= static_cast<std::int64_t>(menu.items.size())) return nullptr;
  return &menu.items[static_cast<std::size_t>(index)];
}

std::expected<Variant, std::string> dbus_menu_layout(const DbusMenu& menu, std::int32_t parent, std::int32_t depth,
                                                     const std::vector<std::string>& names) {
  if (!exists(menu, parent)) return std::unexpected("no menu item with id " + std::to_string(parent));
  return owned(node(menu, parent, depth, names));
}

Variant dbus_menu_group_properties(const DbusMenu& menu, const std::vector<std::int32_t>& ids,
                                   const std::vector<std::string>& names) {
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(ia{sv})"));
  auto add = [&](std::int32_t id) { g_variant_builder_add(&group, "(i@a{sv})", id, properties(menu, id, names)); };
  // No ids means the root and every item. Ids that no longer exist are skipped below, so one stale
  // id does not fail the whole request.
  if (ids.empty()) {
    add(0);
    for (std::size_t i = 0; i < menu.items.size(); ++i) add(menu.first_id + static_cast<std::int32_t>(i));
  }
  for (auto id : ids)
    if (exists(menu, id)) add(id);
  return owned(g_variant_builder_end(&group));
}

std::expected<Variant, std::string> dbus_menu_property(const DbusMenu& menu, std::int32_t id, std::string_view name) {
  if (!exists(menu, id)) return std::unexpected("no menu item with id " + std::to_string(id));
  Variant props = owned(properties(menu, id, {std::string(name)}));
  GVariant* value = g_variant_lookup_value(props.get(), std::string(name).c_str(), nullptr);
  if (!value) return std::unexpected("menu item " + std::to_string(id) + " has no property " + std::string(name));
  // The lookup already returns a full reference, so it is wrapped directly; passing it through
  // `owned` would add a second one that nobody releases.
  return Variant(value);
}

}  // namespace velmora
