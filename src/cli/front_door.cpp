#include "cli/front_door.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <ostream>

#include "cli/cli_text.hpp"
#include "cli/command_line.hpp"
#include "cli/credential_verbs.hpp"
#include "config_journal.hpp"
#include "guard.hpp"
#include "base/os_error.hpp"
#include "base/std_streams.hpp"
#include "no_display.hpp"
#include "cli/terminal.hpp"

namespace velmora {

namespace {

int unavailable(const char* what) {
  err_stream() << "velmora: this program was built without " << what << "\n";
  return 1;
}

// A Velmora process killed while it wrote the global configuration left a record of what
// it meant to write: whatever this one was started for, that is finished first, so a half
// written activation never outlives the next command.
void finish_what_was_interrupted() {
  auto finished = finish_interrupted_writes();
  std::string line;
  if (!finished) line = "velmora: " + finished.error() + "\n";
  else if (*finished) line = "velmora: finished " + describe(**finished) + "\n";
  if (!line.empty()) std::fputs(printable_lines(line).c_str(), stderr);
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

}  // namespace

int run(int argc, char** argv, const FrontEnds& front_ends) {
  finish_what_was_interrupted();
  // git's pre-commit hook: on every commit, so nothing but its one git run.
  if (auto guard = read_guard_line(argc, argv)) {
    GuardVerdict v = check_commit(guard->strict);
    if (!v.allowed) std::fputs((printable_lines(v.message) + "\n").c_str(), stderr);
    return v.allowed ? 0 : 1;
  }
  // git's credential helper: on every push and fetch over HTTPS.
  if (auto action = read_credential_line(argc, argv)) return run_credential_helper(*action);
  // Before any program of the set is started: a window program from one update beside a
  // web engine from another must never run.
  if (front_ends.recover_update)
    if (auto settled = front_ends.recover_update(); !settled)
      std::fputs(("velmora: " + printable_lines(settled.error()) + "\n").c_str(), stderr);
  // Before anything sets up the standard streams: see read_headless_line.
  if (front_ends.headless)
    if (auto request = read_headless_line(argc, argv)) return front_ends.headless(*request);
  CommandLine line = parse_command_line(argc, argv, out_stream(), err_stream());
  switch (line.kind) {
    case CommandLine::Kind::Done:
      return line.exit_code;
    case CommandLine::Kind::Headless:
      if (!front_ends.headless) return unavailable("its headless front end");
      return front_ends.headless(line.headless);
    case CommandLine::Kind::Verb: {
      bool out_tty = ::isatty(STDOUT_FILENO) == 1;
      Terminal terminal{out_stream(), err_stream(), in_stream(), wants_colour(STDOUT_FILENO), ::isatty(STDIN_FILENO) == 1,
                        front_ends.announce_activation, !out_tty, out_tty ? terminal_columns(STDOUT_FILENO) : 0};
      int status = run_verb(line.verb, terminal);
      // Output nobody received (a full disk, a closed pipe) is a failure, not a success.
      terminal.out.flush();
      if (!terminal.out || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int err = out_stream_error() ? out_stream_error() : errno;
        std::fputs(("velmora: could not write the output: " + system_error_text(err ? err : EIO) + "\n").c_str(), stderr);
        return 1;
      }
      return status;
    }
    case CommandLine::Kind::DevServer:
      if (!front_ends.dev_server) return unavailable("the development server");
      return front_ends.dev_server(argc, argv);
    case CommandLine::Kind::Window:
      break;
  }
  if (!front_ends.desktop) return unavailable("the desktop window; use `velmora invoke`");
  if (!has_display()) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  return front_ends.desktop(argc, argv);
}

}  // namespace velmora
