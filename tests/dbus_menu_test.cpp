#include "desktop/dbus_menu.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace velmora {
namespace {

using Kind = MenuItem::Kind;

std::string print(const Variant& value) {
  g_autofree gchar* text = g_variant_print(value.get(), FALSE);
  return text;
}

std::string print(const std::expected<Variant, std::string>& value) {
  return value ? print(*value) : "error: " + value.error();
}

const MenuItem kHeader{.kind = Kind::Text, .id = "tray-header", .label = "Switch Git Profile", .enabled = false};
const MenuItem kSeparator{.kind = Kind::Separator};
const MenuItem kShow{.kind = Kind::Text, .id = "tray-show", .label = "Open Velmora"};
const MenuItem kAda{.kind = Kind::Check, .id = "profile:a", .label = "Ada", .checked = true};

TEST(DbusMenu, EachKindOfItemAsThePanelReadsIt) {
  struct Case {
    MenuItem item;
    std::string node;
  };
  const Case cases[] = {
      {kSeparator, "(1, {'type': <'separator'>}, [])"},
      {kShow, "(1, {'label': <'Open Velmora'>}, [])"},
      {kHeader, "(1, {'label': <'Switch Git Profile'>, 'enabled': <false>}, [])"},
      {kAda, "(1, {'label': <'Ada'>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>}, [])"},
      {{.kind = Kind::Check, .id = "profile:b", .label = "Bob"},
       "(1, {'label': <'Bob'>, 'toggle-type': <'checkmark'>, 'toggle-state': <0>}, [])"},
      {{.kind = Kind::Check, .id = "profile:c", .label = "Cy", .enabled = false, .checked = true},
       "(1, {'label': <'Cy'>, 'enabled': <false>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>}, [])"},
      // Underscores are mnemonic markers to the panel; markup means nothing in a label.
      {{.kind = Kind::Check, .id = "profile:d", .label = "snake_case__x  \u00b7  <b>&amp; \U0001F680"},
       "(1, {'label': <'snake__case____x  \u00b7  <b>&amp; \U0001F680'>, 'toggle-type': <'checkmark'>, "
       "'toggle-state': <0>}, [])"},
      // A name read from git's configuration in Latin-1: the bus takes only UTF-8.
      {{.kind = Kind::Text, .id = "x", .label = "Jos\xe9_M"}, "(1, {'label': <'Jos\ufffd__M'>}, [])"},
  };
  for (const auto& c : cases) {
    DbusMenu menu{.items = {c.item}};
    EXPECT_EQ(print(dbus_menu_layout(menu, 1, -1, {})), c.node) << c.item.label;
  }
}

TEST(DbusMenu, LayoutFollowsDepthAndPropertyNames) {
  DbusMenu menu{.items = {kHeader, kSeparator, kAda}, .revision = 4, .first_id = 7};
  const std::string children =
      "[<(7, {'label': <'Switch Git Profile'>, 'enabled': <false>}, @av [])>, <(8, {'type': <'separator'>}, @av [])>, "
      "<(9, {'label': <'Ada'>, 'toggle-type': <'checkmark'>, 'toggle-state': <1>}, @av [])>]";
  EXPECT_EQ(print(dbus_menu_layout(menu, 0, -1, {})), "(0, {'children-display': <'submenu'>}, " + children + ")");
  EXPECT_EQ(print(dbus_menu_layout(menu, 0, 1, {})), "(0, {'children-display': <'submenu'>}, " + children + ")");
  EXPECT_EQ(print(dbus_menu_layout(menu, 0, 0, {})), "(0, {'children-display': <'submenu'>}, [])");
  EXPECT_EQ(print(dbus_menu_layout(menu, 0, -1, {"label", "enabled"})),
            "(0, {}, [<(7, {'label': <'Switch Git Profile'>, 'enabled': <false>}, @av [])>, <(8, @a{sv} {}, @av [])>, "
            "<(9, {'label': <'Ada'>}, @av [])>])");
  EXPECT_EQ(print(dbus_menu_layout(menu, 9, -1, {"toggle-state"})), "(9, {'toggle-state': <1>}, [])");
  // Ids of an older menu, or none at all, are no node of this one.
  for (int id : {1, 6, 10, -1})
    EXPECT_EQ(print(dbus_menu_layout(menu, id, -1, {})), "error: no menu item with id " + std::to_string(id));
}

TEST(DbusMenu, GroupPropertiesAndSingleProperties) {
  DbusMenu menu{.items = {kSeparator, kShow}};
  EXPECT_EQ(print(dbus_menu_group_properties(menu, {}, {})),
            "[(0, {'children-display': <'submenu'>}), (1, {'type': <'separator'>}), (2, {'label': <'Open Velmora'>})]");
  // Unknown ids are left out; the names filter every node.
  EXPECT_EQ(print(dbus_menu_group_properties(menu, {2, 5, 1}, {"label"})),
            "[(2, {'label': <'Open Velmora'>}), (1, {})]");

  EXPECT_EQ(print(dbus_menu_property(menu, 2, "label")), "'Open Velmora'");
  EXPECT_EQ(print(dbus_menu_property(menu, 0, "children-display")), "'submenu'");
  EXPECT_EQ(print(dbus_menu_property(menu, 2, "toggle-type")), "error: menu item 2 has no property toggle-type");
  EXPECT_EQ(print(dbus_menu_property(menu, 3, "label")), "error: no menu item with id 3");
}

TEST(DbusMenu, ANewMenuTakesTheNextRevisionAndFreshIds) {
  DbusMenu first{.items = {kHeader, kSeparator, kShow}};
  EXPECT_EQ(dbus_menu_item(first, 3)->id, "tray-show");
  EXPECT_EQ(dbus_menu_item(first, 0), nullptr);

  // The same items: nothing changed, so the panel has nothing to fetch.
  DbusMenu same = next_dbus_menu(first, first.items);
  EXPECT_EQ(same.revision, 1u);
  EXPECT_EQ(same.first_id, 1);

  // A profile more: a click on the panel's old item 3 ("Open Velmora") must not reach the
  // item that now stands third.
  DbusMenu second = next_dbus_menu(first, {kHeader, kSeparator, kAda, kShow});
  EXPECT_EQ(second.revision, 2u);
  EXPECT_EQ(dbus_menu_item(second, 3), nullptr);
  EXPECT_EQ(dbus_menu_item(second, 6)->id, "profile:a");
  EXPECT_EQ(print(dbus_menu_layout(second, 0, 0, {})), "(0, {'children-display': <'submenu'>}, [])");

  // Ids run out after a very long life: they start again below the old menu's.
  DbusMenu last{.items = {kShow, kShow}, .revision = 9, .first_id = std::numeric_limits<std::int32_t>::max() - 2};
  DbusMenu wrapped = next_dbus_menu(last, {kHeader, kSeparator});
  EXPECT_EQ(wrapped.first_id, 1);
  EXPECT_EQ(dbus_menu_item(wrapped, 2)->kind, Kind::Separator);
}

}  // namespace
}  // namespace velmora
