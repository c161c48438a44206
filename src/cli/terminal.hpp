// What every terminal verb shares: the request the command line makes of it, the terminal
// it talks to, and how a profile is named and chosen there.
#pragma once

#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "activation.hpp"
#include "git.hpp"
#include "models.hpp"

namespace velmora {

// A profile's fields as options give them: nothing where an option was not given; "" clears.
struct ProfileFields {
  std::optional<std::string> name, email, description, editor, autocrlf, default_branch, push_default, color_ui,
      ssh_key, signing_mode, signing_key, signing_program;
  std::optional<std::string> pull;  // "rebase", "merge", or "" for git's own default
  std::vector<std::string> folders, remotes;  // added
  std::vector<std::string> accounts;          // "HOST=USERNAME", added or replacing that host's
  bool no_folder = false, no_remote = false, no_account = false;  // clear them first
  bool any() const;
  bool operator==(const ProfileFields&) const = default;
};

struct VerbRequest {
  enum class Verb {
    List, Status, Use, Which, Doctor, Guard, Credential, Add, Edit, Remove, Pin, Unpin,
    Export, Import, Env, Prompt, FixAuthor
  } verb = Verb::Status;
  bool json = false;
  bool names = false;  // list: the words completions offer for PROFILE, one per line
  // use, edit, rm, pin: a name, an e-mail address or an id (or its short form)
  std::string selector;
  bool dry_run = false;   // use
  bool yes = false;       // use, rm
  std::string directory;  // which, pin, unpin: "" is the current folder
  bool fix = false;       // doctor
  // status: one line in this form (%n name, %e e-mail, %p profile, %s source, %% a percent
  // sign); "" is the usual table
  std::string format;
  bool brief = false;  // status --short: nothing at all where no identity is set (a prompt shows nothing)
  // guard: "" checks the commit about to be made; "install", "uninstall", "status"
  std::string guard_action;
  bool strict = false;  // guard, guard install
  std::string credential_action;  // credential: "install", "uninstall", "status"
  bool scan = false;    // guard status: also the repositories under the profiles' folders with their own hooks
  ProfileFields fields;  // add, edit
  std::string file;           // export: "" the dated name here, "-" standard output; import: "-" standard input
  bool from_current = false;  // add: start from the global identity
  std::string shell;          // env: bash, zsh or fish ("" from $SHELL); prompt: also starship, p10k
  bool unset = false;         // env
  std::string range;          // fix-author: what git rev-list takes; "" the branch's commits on no remote
  bool force = false;         // fix-author: rewrite pushed commits too
};

struct Terminal {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  bool colour = false;       // on standard output
  bool interactive = false;  // standard input is a terminal: `use`, `rm`, `add` and `edit` may ask
  // Tells a running window what was activated; may be null.
  void (*announce_activation)(std::string_view profile_name) = nullptr;
  bool out_piped = false;  // standard output is no terminal: what a question is about goes beside it
  size_t columns = 0;      // the terminal's width, where tables are cut to it; 0 for no limit
};

// A list's entries joined by ", " (none: ""), for a table cell or a form's default.
std::string joined(const std::optional<std::vector<std::string>>& list);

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

// "velmora: " and the message, line by line (git's own messages come in several); 1.
int fail(Terminal& t, const std::string& message);
// Asks on standard error; true for "y" or "yes".
bool ask(Terminal& t, const std::string& question);
// The profile `selector` names, or nothing after saying why (no match, or the candidates).
const Profile* choose(Terminal& t, const std::vector<Profile>& profiles, std::string_view selector);

// 0 when the activation holds; otherwise says why, naming the profile, and answers 1: the
// writes refused, the keys written but overridden by the user's own files, or a folder left
// committing as someone else.
int activation_failure(Terminal& t, std::string_view profile_name, const Activation& ran);

// The stored list and what the global configuration holds, read side by side.
struct Reading {
  std::vector<Profile> profiles;
  GlobalConfig config;
  ActiveProfile active;  // matched against the list
};
std::expected<Reading, std::string> read_state();
// The window's rule: with the core's record the match is by id alone.
bool is_active(const Profile& p, const ActiveProfile& active);

}  // namespace velmora
