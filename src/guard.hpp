// The commit guard: a last line of defence against committing as the wrong person. git's
// pre-commit hook runs `velmora guard`, which compares the identity git is about to write
// (environment variables and `-c` options included) with the profile Velmora's rules give
// the repository, and refuses the commit when they differ, or when it would be signed other
// than that profile's way.
//
// `install` gives git a hooks folder of Velmora's (in the data folder) through the global
// core.hooksPath: its pre-commit runs the guard (the velmora on PATH, else the one that
// installed it), then the repository's own pre-commit; every other hook git knows just runs
// the repository's own. A user's own global core.hooksPath is never replaced. A repository's
// own core.hooksPath keeps all of this out, as git decides: those are found and named.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"
#include "models.hpp"

namespace velmora {

struct GuardVerdict {
  bool allowed = true;
  std::string message;  // why not, with the fix; "" when allowed
  // Said whatever the verdict: the guard is installed, but git does not run it on this
  // repository's commits (its own hooks folder), and how to call it from there.
  std::string note;
};

// In the repository git runs the hook in (the current folder). One git run reads every
// identity and signing value with where it comes from: the rules' include file that git
// read decides the profile, so git itself has evaluated the folder and remote conditions,
// and it says whether that profile signs (an older Velmora's include file does not say, and
// signing is then not compared). Where no rule was read, a pinned repository is held to
// what pin would write, and a working tree lying in a profile's folder to that profile (a
// linked worktree of a repository kept elsewhere, rules out of date); only then is the list
// read, and git run again only in such a folder. Any other repository is allowed, unless
// `strict`.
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

// A repository whose own core.hooksPath replaces the global one: git never runs Velmora's
// hooks there, the guard included.
struct OwnHooks {
  std::filesystem::path repository;  // its working tree
  std::string hooks_path;            // as it sets it
  std::filesystem::path hook_file;   // the pre-commit to call the guard from (husky's own for ".husky/_")
  bool calls_guard = false;          // that hook runs `velmora guard` already
  const Profile* profile = nullptr;  // found by a scan: the profile of the folder it lies in
};
OwnHooks own_hooks(const std::filesystem::path& top, std::string_view hooks_path);

// Working trees down to `depth` levels below each of the profiles' folders (hidden folders
// and node_modules left out, nothing looked at inside a working tree) that set their own
// core.hooksPath. git runs only for a repository whose configuration could say so: one that
// names the key or includes another file, or a linked worktree or submodule.
std::vector<OwnHooks> scan_own_hooks(const std::vector<Profile>& profiles, int depth = 4);

// What to say about one of them, with the line to add to its hook.
struct GuardBypass {
  const Profile* profile = nullptr;
  std::string message, advice;
  std::string line;  // the line itself: "velmora guard || exit 1"
};
GuardBypass describe(const OwnHooks& own, const GuardState& state);
// For doctor: one for each repository the installed guard does not reach; none when it is
// not installed.
std::vector<GuardBypass> guard_bypasses(const std::vector<Profile>& profiles, const GlobalConfig& global);

}  // namespace velmora
