// Repositories that keep the commit guard out: their own core.hooksPath replaces the global
// one (husky sets ".husky/_"), so git never runs Velmora's hooks there. Found by a scan of
// the profiles' folders, and named with the line to add to their own pre-commit.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"
#include "guard_install.hpp"
#include "models.hpp"

namespace velmora {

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
