#include "desktop/autostart.hpp"

#include <system_error>

#include "base/atomic_write.hpp"
#include "base/paths.hpp"

namespace velmora {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> xdg_autostart_path() {
  auto config = user_config_dir();
  if (!config) return std::unexpected(config.error());
  return *config / "autostart" / (std::string(kBundleId) + ".desktop");
}

std::string desktop_exec_argument(std::string_view argument) {
  // Exec quoting: the whole argument in double quotes, with ", `, $ and \ escaped by a
  // backslash; "%" is a field code unless doubled.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The Exec value is also a string value, so its own escapes apply on top.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string xdg_autostart_entry(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmora\n"
         "Exec=" + desktop_exec_argument(executable.native()) + " --background\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> xdg_autostart_enable(const fs::path& executable) {
  auto path = xdg_autostart_path();
  if (!path) return std::unexpected(path.error());
  return write_atomic(*path, xdg_autostart_entry(executable));
}

std::expected<void, std::string> xdg_autostart_disable() {
  auto path = xdg_autostart_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  fs::remove(*path, ec);  // false without an error when there was nothing to remove
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace velmora
