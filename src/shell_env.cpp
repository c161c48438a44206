/*
 * Reads from the environment which profile the shell was given, and looks for a key among the git
 * entries that came with it.
 */
#include "shell_env.hpp"

#include <charconv>
#include <cstdlib>

#include "base/utf8.hpp"

namespace velmora {

namespace {

size_t number_of(const char* variable) {
  const char* text = std::getenv(variable);
  size_t n = 0;
  if (!text) return 0;
  std::string_view v = text;
  // Only a whole number counts: "3" gives 3, while "3x", "-1" or an overflowing value gives 0.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size() ? n : 0;
}

// As git compares keys: the section and the name without regard to case, the subsection
// (a URL) as it is.
std::string comparable_key(std::string_view key) {
  auto first = key.find('.'), last = key.rfind('.');
  if (first == std::string_view::npos) return ascii_lower(key);
  return ascii_lower(key.substr(0, first)) + std::string(key.substr(first, last - first)) + ascii_lower(key.substr(last));
}

}  // namespace

std::optional<ShellEnv> shell_env() {
  const char* id = std::getenv(kShellEnvProfile);
  if (!id || !*id) return std::nullopt;
  return ShellEnv{id, number_of(kShellEnvBase), number_of("GIT_CONFIG_COUNT")};
}

bool shell_env_sets(std::string_view key) {
  auto env = shell_env();
  if (!env) return false;
  std::string wanted = comparable_key(key);
  // With base 2 and count 5, entries 2, 3 and 4 are looked at.
  for (size_t i = env->base; i < env->count; ++i)
    if (const char* k = std::getenv(("GIT_CONFIG_KEY_" + std::to_string(i)).c_str()); k && comparable_key(k) == wanted)
      return true;
  return false;
}

}  // namespace velmora
