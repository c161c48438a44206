/*
 * Builds the configuration keys of folder and remote rules as text, and takes them apart again in
 * either spelling of the section name.
 */
#include "rule_keys.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace velmora {

std::string rule_path_text(const std::filesystem::path& path) {
  // git matches the value of a rule as text; a backslash would be an escape to it.
  std::string text = utf8_lossy(path.native());
  std::ranges::replace(text, '\\', '/');
  return text;
}

// "~/work" gives "includeIf.gitdir/i:~/work/.path"; the slash at the end makes git match
// everything below the folder.
std::string rule_key(std::string_view folder_text) { return "includeIf.gitdir/i:" + std::string(folder_text) + "/.path"; }

std::string remote_rule_key(std::string_view pattern) {
  return "includeIf.hasconfig:remote.*.url:" + std::string(pattern) + ".path";
}

std::optional<std::string> remote_rule_pattern(std::string_view key) {
  constexpr std::string_view kHead = "includeif.hasconfig:remote.*.url:", kTail = ".path";
  // The size check rejects an empty pattern and keeps the substr lengths below from wrapping.
  if (key.size() <= kHead.size() + kTail.size() || !key.ends_with(kTail)) return std::nullopt;
  // Only the head is compared without case; the pattern is returned with its case intact.
  if (ascii_lower(key.substr(0, kHead.size())) != kHead) return std::nullopt;
  return std::string(key.substr(kHead.size(), key.size() - kHead.size() - kTail.size()));
}

std::string listed_key(std::string_view key) {
  constexpr std::string_view kWritten = "includeIf.";
  if (key.starts_with(kWritten)) return "includeif." + std::string(key.substr(kWritten.size()));
  return std::string(key);
}

// Expects the listed spelling: a key starting "includeIf." fails here until listed_key has
// converted it.
bool is_rule_key(std::string_view key) { return key.starts_with("includeif.") && key.ends_with(".path"); }

}  // namespace velmora
