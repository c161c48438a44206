// What `velmora` was asked to do, read from its command line with CLI11. With no verb it
// opens the window (its options, "--background" and "--automation", pass to it untouched);
// "--dev-server" starts the development server with the rest of the line.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "headless_request.hpp"
#include "verbs.hpp"

namespace velmora {

struct CommandLine {
  enum class Kind {
    Window,     // the desktop program, with the whole command line
    DevServer,  // the development server, with the whole command line
    Headless,   // invoke, tray-click
    Verb,       // list, status, use, which, doctor
    Done,       // help or the version was printed (exit 0), or a usage error (exit 2)
  };
  Kind kind = Kind::Window;
  HeadlessRequest headless;
  VerbRequest verb;
  int exit_code = 0;
};

// Help and the version go to `out`, usage errors to `err`.
CommandLine parse_command_line(int argc, char** argv, std::ostream& out, std::ostream& err);

// The plain shapes of `invoke` and `tray-click` (known options, the right number of
// arguments, valid ARGS_JSON), read without the parser: the machine interface is called
// once per command, and the parser's set-up costs as much as the command's own work.
// Anything else is left to parse_command_line, which reads these lines the same way.
std::optional<HeadlessRequest> read_headless_line(int argc, char** argv);

}  // namespace velmora
