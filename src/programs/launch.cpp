/*
 * Turns the running process into one of its companion programs with execv, which does not return
 * on success. Both entry points share one helper, and a return value of 1 means the reason has
 * already been written to the error stream.
 */
#include "programs/launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <system_error>

#include "base/os_error.hpp"
#include "base/std_streams.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

int become(const char* name, const char* what, char** argv) {
  // Failing to find our own path leaves `program` empty too, so both cases end in the same
  // message.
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

int launch_desktop(int, char** argv) { return become(kDesktopProgram, "the desktop window", argv); }

int launch_dev_server(int, char** argv) { return become(kDevServerProgram, "the development server", argv); }

}  // namespace velmora
