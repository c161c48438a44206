// What `velmora` was asked to do, read from its command line with CLI11. With no verb it
// opens the window (its options, "--background" and "--automation", pass to it untouched);
// "--dev-server" starts the development server with the rest of the line.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless_request.hpp"
#include "cli/verbs.hpp"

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
// `velmora guard [--strict]` as git's hook runs it, read without the parser: it runs before
// every commit, so it must cost about its one git run. Anything else is the parser's.
std::optional<VerbRequest> read_guard_line(int argc, char** argv);

// The verbs, and the one nearest to a mistyped one, for "did you mean"; nothing when none
// is near.
inline constexpr const char* kVerbs[] = {"list",  "status", "use", "which", "doctor", "guard", "credential", "add",
                                         "edit",  "rm",     "pin", "unpin", "invoke", "tray-click",
                                         "export", "import", "env", "prompt", "fix-author"};
std::optional<std::string> nearest_verb(std::string_view typed);
// The same among any words (a verb's options).
std::optional<std::string> nearest_word(std::string_view typed, const std::vector<std::string>& words);

}  // namespace velmora
