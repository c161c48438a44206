// The programs behind `velmora`. The window (velmora-desktop) and the development server
// (velmora-devserver) are programs of their own, so that the command-line paths of
// `velmora` load neither a GUI library nor a web server. `velmora` becomes one of them
// (same process, same arguments) when asked for it. They sit beside `velmora` in a build
// folder or an unpacked release, or in <prefix>/lib/velmora beside <prefix>/bin/velmora
// when installed.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

inline constexpr const char* kDesktopProgram = "velmora-desktop";
inline constexpr const char* kDevServerProgram = "velmora-devserver";
// The window's web engine, a module beside the window program.
inline constexpr const char* kViewModule = "velmora-webview.so";

// The program `name` that belongs to this `velmora`, when it is there.
std::optional<std::filesystem::path> program_beside(const std::filesystem::path& launcher, const char* name);
// The `velmora` a program belongs to, when it is there: what a restart and the login item
// start, so that both go through the user's command.
std::optional<std::filesystem::path> launcher_for(const std::filesystem::path& program);

// This process's executable; a file replaced under a running program still names its
// path, without the " (deleted)" the system adds.
std::optional<std::filesystem::path> running_executable();

// Replace this process with the program; they answer only when they could not.
int launch_desktop(int argc, char** argv);
int launch_dev_server(int argc, char** argv);

}  // namespace velmora
