// The path service: where the user's home and the application's data folder are.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora {

inline constexpr const char* kBundleId = "com.tarnwick.velmora";

// $HOME when set and not empty, else the account database.
std::optional<std::filesystem::path> home_dir();

// The per-user application-support folder joined with the bundle identifier:
// macOS ~/Library/Application Support/<id>, elsewhere $XDG_DATA_HOME/<id>
// (default ~/.local/share/<id>). Not created here.
std::expected<std::filesystem::path, std::string> app_data_dir();

// $XDG_CONFIG_HOME, default ~/.config (the Linux login item lives below it).
std::expected<std::filesystem::path, std::string> user_config_dir();

}  // namespace velmora
