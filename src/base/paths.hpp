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

// The user's private folder for sockets and locks: $XDG_RUNTIME_DIR/<id> when that runtime
// folder is the user's own and closed to others, else /tmp/velmora-<uid>. Either must be a
// real folder owned by the user and closed to everybody else.
std::expected<std::filesystem::path, std::string> private_runtime_dir();
// The same folder only when it is already there and private: nothing is created.
std::optional<std::filesystem::path> existing_private_runtime_dir();

// The programs behind `velmora`: the window (velmora-desktop) and the development server
// (velmora-devserver) are programs of their own. They sit beside `velmora` in a build folder
// or an unpacked release, or in <prefix>/lib/velmora beside <prefix>/bin/velmora when
// installed.
inline constexpr const char* kDesktopProgram = "velmora-desktop";
inline constexpr const char* kDevServerProgram = "velmora-devserver";
// The window's web engine, a module beside the window program.
inline constexpr const char* kViewModule = "velmora-webview.so";

// The program `name` that belongs to this `velmora`, when it is there.
std::optional<std::filesystem::path> program_beside(const std::filesystem::path& launcher, const char* name);
// The `velmora` a program belongs to, when it is there: what a restart, the login item and
// the commit guard's hook start, so that all go through the user's command.
std::optional<std::filesystem::path> launcher_for(const std::filesystem::path& program);
// This process's executable; a file replaced under a running program still names its
// path, without the " (deleted)" the system adds.
std::optional<std::filesystem::path> running_executable();
// The `velmora` command of this process, whichever of its programs is running.
std::optional<std::filesystem::path> velmora_command();

// The file `git config --global` writes, found as git finds it: $GIT_CONFIG_GLOBAL, else
// ~/.gitconfig unless only $XDG_CONFIG_HOME/git/config exists. Not resolved further.
std::optional<std::filesystem::path> global_config_file();

// A program on PATH (or a path), as posix_spawnp would find it.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace velmora
