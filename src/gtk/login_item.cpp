// The login item: the XDG autostart entry that starts the user's command at login.
#include "desktop/autostart.hpp"
#include "gtk/shell.hpp"
#include "programs/launch.hpp"

namespace velmora {

std::expected<void, std::string> GtkShell::autostart_enable() {
  // The login item starts the user's command, not this program behind it.
  auto self = running_executable();
  if (!self) return std::unexpected("cannot find the running program");
  return xdg_autostart_enable(launcher_for(*self).value_or(*self));
}

std::expected<void, std::string> GtkShell::autostart_disable() { return xdg_autostart_disable(); }

}  // namespace velmora
