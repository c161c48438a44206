// The commit guard: a last line of defence against committing as the wrong person. git's
// pre-commit hook runs `velmora guard`, which compares the identity git is about to write
// (environment variables and `-c` options included) with the profile Velmora's rules give
// the repository, and refuses the commit when they differ, or when it would be signed other
// than that profile's way. How it gets into git's hooks is guard_install's; the
// repositories whose own core.hooksPath keeps it out, as git decides, are own_hooks'.
#pragma once

#include <expected>
#include <string>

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
// "environment", "env" (`velmora env` in this shell), "command line" or "unset"; `profile` the matching profile's name or "".
struct IdentityHere {
  std::string name, email, profile, source;
};
std::expected<IdentityHere, std::string> identity_here();

}  // namespace velmora
