/*
 * Answers git as a credential helper and carries out the user's own credential actions, along two
 * separate paths. For git, read_credential_line picks the action out of the raw arguments, and
 * run_credential_helper turns the request on standard input into an answer on standard output. For
 * the user, run_credential_verb changes or reads the installation state, then reports it as JSON
 * or as text.
 */
#include "cli/credential_verbs.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>

#include "base/fd.hpp"
#include "base/paths.hpp"
#include "cli/cli_text.hpp"
#include "credential_helper.hpp"
#include "credential_install.hpp"
#include "git.hpp"

namespace velmora {

std::optional<std::string> read_credential_line(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "credential") return std::nullopt;
  std::string_view action = argv[2];
  // These lines are left to the parser: `credential get` yields "get" here, while `credential
  // status` and `credential --help` yield nothing.
  if (action.empty() || action.starts_with('-') || action == "install" || action == "uninstall" || action == "status")
    return std::nullopt;
  return std::string(action);
}

int run_credential_helper(const std::string& action) {
  // Read to the end (or the bound) whatever the action: git is still writing to us.
  std::string request;
  char buffer[4096];
  // The size is tested before each read, so a request can end up to 4095 bytes past the bound.
  while (request.size() < kMaxCredentialRequestBytes) {
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
    // Searches the whole request, not just the new bytes, so a blank line split across two reads
    // still ends it.
    if (request.find("\n\n") != std::string::npos) break;
  }
  if (action != "get") return 0;
  std::string answer = credential_answer(parse_credential_request(request));
  if (!answer.empty()) (void)write_all(STDOUT_FILENO, answer.data(), answer.size());
  return 0;
}

int run_credential_verb(const VerbRequest& r, Terminal& t) {
  std::expected<CredentialHelperState, std::string> state = std::unexpected(std::string());
  if (r.credential_action == "install") {
    auto velmora = velmora_command();
    if (!velmora) return fail(t, "cannot find the velmora command this program belongs to");
    state = install_credential_helper(*velmora);
  } else if (r.credential_action == "uninstall") {
    state = uninstall_credential_helper();
  } else {
    state = credential_helper_state();
  }
  // From here the three actions share one report, built from whichever state came back.
  if (!state) return fail(t, state.error());
  if (r.json) {
    t.out << dump_pretty(to_json(*state)) << "\n";
    return 0;
  }
  Style style{t.colour};
  std::string file = printable(home_relative(state->file.string()));
  if (!state->installed) {
    t.out << "velmora credential is off: git's credential helpers in " << file << " are your own\n";
    if (state->gh_helper)
      t.out << "  gh's helper hands git gh's active account whatever account a profile asks for; "
               "`velmora credential install` answers for the asked account first\n";
    return 0;
  }
  std::vector<std::string> where;
  for (const auto& place : state->places) where.push_back(place.empty() ? "every host" : printable(place));
  t.out << style.paint("velmora credential is on", Colour::Green) << " in " << file << ", asked "
        << (state->gh_helper ? "before gh's helper" : "first") << " for " << and_list(where) << "\n";
  return 0;
}

}  // namespace velmora
