// One shell's identity: `velmora env` hands a shell a profile's keys through git's
// GIT_CONFIG_COUNT / GIT_CONFIG_KEY_n / GIT_CONFIG_VALUE_n, which git reads over every file
// (its "command" scope), and notes whose they are in VELMORA_ENV, so `status`, `which` and
// the guard can say so. Entries the shell had before (VELMORA_ENV_BASE of them) stay below.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr const char* kShellEnvProfile = "VELMORA_ENV";
inline constexpr const char* kShellEnvBase = "VELMORA_ENV_BASE";

struct ShellEnv {
  std::string profile_id;
  size_t base = 0;   // GIT_CONFIG_ entries below ours: the shell's own
  size_t count = 0;  // GIT_CONFIG_COUNT
};
// What this process's environment says; nothing when `velmora env` set nothing.
std::optional<ShellEnv> shell_env();
// Whether `velmora env` gave this process `key` (any case in the section and the name).
bool shell_env_sets(std::string_view key);

}  // namespace velmora
