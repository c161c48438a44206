// The Linux login item: an XDG autostart entry that desktop sessions run at log-in,
// $XDG_CONFIG_HOME/autostart/com.tarnwick.velmora.desktop (default ~/.config/autostart).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

std::expected<std::filesystem::path, std::string> xdg_autostart_path();

// The entry's text: the executable, started with "--background".
std::string xdg_autostart_entry(const std::filesystem::path& executable);

// One argument quoted for an Exec line, then escaped as a desktop-entry string value.
std::string desktop_exec_argument(std::string_view argument);

std::expected<void, std::string> xdg_autostart_enable(const std::filesystem::path& executable);
// A missing entry is not a failure.
std::expected<void, std::string> xdg_autostart_disable();

}  // namespace velmora
