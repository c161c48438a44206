/*
 * Chooses one front end from the command line and returns its exit code. A front end is a function
 * pointer that may be null, in which case the request ends with a message and code 1.
 */
#include "lib.hpp"

#include <unistd.h>

#include <ostream>

#include "cli_text.hpp"
#include "std_streams.hpp"

namespace velmora {

namespace {

int unavailable(const char* what) {
  err_stream() << "velmora: this program was built without " << what << "\n";
  return 1;
}

}  // namespace

int run(int argc, char** argv, const FrontEnds& front_ends) {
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
      // Colour depends on standard output, the interactive flag on standard input: with input
      // piped in, colour may still be on.
      Terminal terminal{out_stream(), err_stream(), in_stream(), wants_colour(STDOUT_FILENO), ::isatty(STDIN_FILENO) == 1,
                        front_ends.announce_activation};
      return run_verb(line.verb, terminal);
    }
    case CommandLine::Kind::DevServer:
      if (!front_ends.dev_server) return unavailable("the development server");
      return front_ends.dev_server(argc, argv);
    case CommandLine::Kind::Window:
      break;
  }
  if (!front_ends.desktop) return unavailable("the desktop window; use `velmora invoke`");
  return front_ends.desktop(argc, argv);
}

}  // namespace velmora
