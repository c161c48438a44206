// The terminal's verbs: `list`, `status`, `use`, `which` and `doctor`. They run the same core
// functions as the window (the store, detection, activation with its lock and folder rules)
// and print aligned text, or with --json one stable JSON document (README, "The terminal").
// Failures go to standard error: exit status 1. Usage errors are the parser's (status 2).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"

namespace velmora {

struct VerbRequest {
  enum class Verb { List, Status, Use, Which, Doctor, Guard } verb = Verb::Status;
  bool json = false;
  std::string selector;   // use: a name, an e-mail address or an id (or its short form)
  bool dry_run = false;   // use
  bool yes = false;       // use
  std::string directory;  // which: "" is the current folder
  // guard: "" checks the commit about to be made; "install", "uninstall", "status"
  std::string guard_action;
  bool strict = false;  // guard, guard install
};

// `velmora guard [--strict]` as git's hook runs it, read without the parser: it runs before
// every commit, so it must cost about its one git run. Anything else is the parser's.
std::optional<VerbRequest> read_guard_line(int argc, char** argv);

struct Terminal {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  bool colour = false;       // on standard output
  bool interactive = false;  // standard input is a terminal: `use` may ask
  // Tells a running window what was activated; may be null.
  void (*announce_activation)(std::string_view profile_name) = nullptr;
};

int run_verb(const VerbRequest& request, Terminal& terminal);

// Ids shortened for people: the first eight characters, longer where two ids share them.
std::vector<std::string> short_ids(const std::vector<Profile>& profiles);

// `use`'s selector. In turn: the exact id; the exact name or e-mail address; the same
// without regard to case; an id prefix. The first of these that finds anything decides:
// one profile is the choice, several are the candidates.
struct Selection {
  const Profile* chosen = nullptr;
  std::vector<const Profile*> candidates;  // when ambiguous
};
Selection select_profile(const std::vector<Profile>& profiles, std::string_view selector);

}  // namespace velmora
