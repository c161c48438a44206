/*
 * Maps the launcher's path to the desktop program's and back, trying the shared folder before the
 * installed prefix, and uses the first mapping to replace the running process with the desktop
 * program.
 */
#include "shell/desktop_launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <system_error>

#include "os_error.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// X_OK also succeeds on a folder that may be searched, so the regular-file test is needed too.
bool is_program(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p); }

}  // namespace

std::optional<fs::path> running_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<fs::path> desktop_program_for(const fs::path& launcher) {
  fs::path dir = launcher.parent_path();
  // For /usr/bin/velmora this tries /usr/bin/velmora-desktop, then
  // /usr/lib/velmora/velmora-desktop.
  for (const fs::path& candidate : {dir / kDesktopProgram, dir.parent_path() / "lib" / "velmora" / kDesktopProgram})
    if (is_program(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> launcher_for(const fs::path& desktop_program) {
  fs::path dir = desktop_program.parent_path();
  fs::path beside = dir / "velmora";
  if (is_program(beside)) return beside;
  // Both folder names must match before going up to the prefix: /usr/lib/velmora/velmora-desktop
  // gives /usr/bin/velmora.
  if (dir.filename() == "velmora" && dir.parent_path().filename() == "lib") {
    fs::path installed = dir.parent_path().parent_path() / "bin" / "velmora";
    if (is_program(installed)) return installed;
  }
  return std::nullopt;
}

int launch_desktop(int, char** argv) {
  auto self = running_executable();
  auto desktop = self ? desktop_program_for(*self) : std::nullopt;
  if (!desktop) {
    std::cerr << "velmora: the desktop window (" << kDesktopProgram
              << ") is not installed beside this program; use `velmora invoke` to run commands without it\n";
    return 1;
  }
  ::execv(desktop->c_str(), argv);
  // A successful execv does not return, so this point is reached only on failure.
  std::cerr << "velmora: could not start " << desktop->native() << ": " << system_error_text(errno) << "\n";
  return 1;
}

}  // namespace velmora
