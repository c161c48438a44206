// The tray icon on the session bus, exported by ourselves: an org.kde.StatusNotifierItem
// with its menu as com.canonical.dbusmenu, answered from the core's item list whenever the
// panel asks. A toolkit menu mirrored onto the bus would hold kilobytes per profile.
// Everything here runs on the thread whose main context was current at export.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace velmora {

struct StatusNotifierState {
  std::string icon;     // an absolute path to the image (IconName; IconPixmap is drawn from it)
  std::string tooltip;  // Title and ToolTip
  std::string label;    // text beside the icon (XAyatanaLabel), "" for none
  bool active = true;   // Passive: the panel hides it
};

struct StatusNotifierHandlers {
  std::function<void()> activated;                  // Activate, SecondaryActivate (middle click)
  std::function<void(std::string_view)> menu_item;  // an enabled item was clicked: its MenuItem id
};

// "/org/ayatana/NotificationItem/<id>", the id with every byte but ASCII letters and digits
// made "_": the path panels and scripts have always found this icon at.
std::string status_notifier_path(std::string_view app_id);

// Exported for as long as it lives; gone from the bus when destroyed.
struct StatusNotifier;
struct StatusNotifierDelete {
  void operator()(StatusNotifier*) const;
};
using StatusNotifierPtr = std::unique_ptr<StatusNotifier, StatusNotifierDelete>;

// Exports the item and its menu and registers them with the StatusNotifierWatcher, now if
// there is one and again each time one appears (a panel restarted).
std::expected<StatusNotifierPtr, std::string> export_status_notifier(GDBusConnection* bus, std::string_view app_id,
                                                                     StatusNotifierState state,
                                                                     std::vector<MenuItem> menu,
                                                                     StatusNotifierHandlers handlers);

// Each tells the panel what changed, and only when something did.
void set_status_notifier_menu(StatusNotifier&, std::vector<MenuItem> menu);
void set_status_notifier_tooltip(StatusNotifier&, std::string tooltip);
void set_status_notifier_label(StatusNotifier&, std::string label);
// A new image file: panels cache by name, so a changed picture comes under a new path.
void set_status_notifier_icon(StatusNotifier&, std::string icon);
void set_status_notifier_active(StatusNotifier&, bool active);

}  // namespace velmora
