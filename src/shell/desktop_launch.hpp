// The window is a program of its own, velmora-desktop, so that the command-line paths of
// `velmora` never load a GUI library. `velmora` without a verb becomes that program
// (same process, same arguments). It sits beside `velmora` in a build folder or an
// unpacked release, or in <prefix>/lib/velmora beside <prefix>/bin/velmora when installed.
#pragma once

#include <filesystem>
#include <optional>

namespace velmora {

inline constexpr const char* kDesktopProgram = "velmora-desktop";

// The desktop program that belongs to this `velmora`, when it is there.
std::optional<std::filesystem::path> desktop_program_for(const std::filesystem::path& launcher);
// The `velmora` a desktop program belongs to, when it is there: what a restart and the
// login item start, so that both go through the user's command.
std::optional<std::filesystem::path> launcher_for(const std::filesystem::path& desktop_program);

std::optional<std::filesystem::path> running_executable();

// Replaces this process with the desktop program; answers only when it could not.
int launch_desktop(int argc, char** argv);

}  // namespace velmora
