// Installing the commit guard: a hooks folder of Velmora's (in the data folder) given to git
// through the global core.hooksPath. Its pre-commit runs the guard (the velmora on PATH,
// else the one that installed it), then the repository's own pre-commit; every other hook
// git knows just runs the repository's own. A user's own global core.hooksPath is never
// replaced.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "git.hpp"
#include "models.hpp"

namespace velmora {

struct GuardState {
  bool installed = false;  // core.hooksPath names Velmora's hooks folder, with its pre-commit
  bool strict = false;
  std::filesystem::path folder;               // Velmora's hooks folder
  std::optional<std::string> own_hooks_path;  // the user's own global core.hooksPath
};

std::expected<GuardState, std::string> guard_state();
// The same from a reading of the global configuration already made.
std::expected<GuardState, std::string> guard_state_from(const GlobalConfig& global);
// `velmora` is the command the hook runs. Refused, with how to call the guard from the user's
// own hooks, when the global core.hooksPath is already the user's.
std::expected<GuardState, std::string> install_guard(bool strict, const std::filesystem::path& velmora);
// Why install_guard would refuse (the user's own global hooks folder, and how to call the
// guard from there), or nothing.
std::optional<std::string> install_refusal(const GuardState& state, const std::filesystem::path& velmora);
// Undoes exactly what install did; nothing when it is not installed.
std::expected<GuardState, std::string> uninstall_guard();

// The line a hook of the user's own adds to run the guard: `velmora` when PATH finds this
// very program, else its path. "velmora guard || exit 1"
std::string guard_call(const std::filesystem::path& velmora, bool strict);
// Whether a core.hooksPath value (as configured, "~/" allowed) names Velmora's hooks folder.
bool is_guard_hooks_path(const std::string& configured);

// {"installed", "strict", "folder", "ownHooksPath"}
OrderedJson to_json(const GuardState& state);

}  // namespace velmora
