#include "programs/launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <system_error>

#include "os_error.hpp"
#include "std_streams.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

bool is_program(const fs::path& p) {
  std::error_code ec;
  return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p, ec);
}

int become(const char* name, const char* what, char** argv) {
  auto self = running_executable();
  auto program = self ? program_beside(*self, name) : std::nullopt;
  if (!program) {
    err_stream() << "velmora: " << what << " (" << name
              << ") is not installed beside this program; use `velmora invoke` to run commands without it\n";
    return 1;
  }
  ::execv(program->c_str(), argv);
  err_stream() << "velmora: could not start " << program->native() << ": " << system_error_text(errno) << "\n";
  return 1;
}

}  // namespace

std::optional<fs::path> running_executable() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // An update replaces the file the process was started from; the path is what counts.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(p.native()).ends_with(kDeleted))
    p = p.native().substr(0, p.native().size() - kDeleted.size());
  return p;
}

std::optional<fs::path> program_beside(const fs::path& launcher, const char* name) {
  fs::path dir = launcher.parent_path();
  for (const fs::path& candidate : {dir / name, dir.parent_path() / "lib" / "velmora" / name})
    if (is_program(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> launcher_for(const fs::path& program) {
  fs::path dir = program.parent_path();
  fs::path beside = dir / "velmora";
  if (is_program(beside)) return beside;
  if (dir.filename() == "velmora" && dir.parent_path().filename() == "lib") {
    fs::path installed = dir.parent_path().parent_path() / "bin" / "velmora";
    if (is_program(installed)) return installed;
  }
  return std::nullopt;
}

int launch_desktop(int, char** argv) { return become(kDesktopProgram, "the desktop window", argv); }

int launch_dev_server(int, char** argv) { return become(kDevServerProgram, "the development server", argv); }

}  // namespace velmora
