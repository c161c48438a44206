// The commit guard: a last line of defence against committing as the wrong person. git's
// pre-commit hook runs `velmora guard`, which compares the identity git is about to write
// (environment variables and `-c` options included) with the profile Velmora's rules give
// the repository, and refuses the commit when they differ.
//
// `install` gives git a hooks folder of Velmora's (in the data folder) through the global
// core.hooksPath: its pre-commit runs the guard, then the repository's own pre-commit; every
// other hook git knows just runs the repository's own. A user's own global core.hooksPath is
// never replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "models.hpp"

namespace velmora {

struct GuardVerdict {
  bool allowed = true;
  std::string message;  // why not, with the fix; "" when allowed
};

// In the repository git runs the hook in (the current folder). One git run reads every
// identity value with where it comes from: the rules' include file that git read decides
// the profile, so git itself has evaluated the folder and remote conditions. A repository
// no rule covers is allowed, unless `strict`.
GuardVerdict check_commit(bool strict);

// Who a commit in the current folder would be made as, in one git run, for a prompt:
// `source` is "rule" (a folder or remote rule's include), "pinned", "repository", "global",
// "environment", "command line" or "unset"; `profile` the matching profile's name or "".
struct IdentityHere {
  std::string name, email, profile, source;
};
std::expected<IdentityHere, std::string> identity_here();

struct GuardState {
  bool installed = false;  // core.hooksPath names Velmora's hooks folder, with its pre-commit
  bool strict = false;
  std::filesystem::path folder;               // Velmora's hooks folder
  std::optional<std::string> own_hooks_path;  // the user's own global core.hooksPath
};

std::expected<GuardState, std::string> guard_state();
// `velmora` is the command the hook runs. Refused, with how to call the guard from the user's
// own hooks, when the global core.hooksPath is already the user's.
std::expected<GuardState, std::string> install_guard(bool strict, const std::filesystem::path& velmora);
// Why install_guard would refuse (the user's own global hooks folder, and how to call the
// guard from there), or nothing.
std::optional<std::string> install_refusal(const GuardState& state, const std::filesystem::path& velmora);
// Undoes exactly what install did; nothing when it is not installed.
std::expected<GuardState, std::string> uninstall_guard();

// {"installed", "strict", "folder", "ownHooksPath"}
OrderedJson to_json(const GuardState& state);

}  // namespace velmora
