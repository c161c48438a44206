// How a folder or remote rule is written into the global configuration and read back: its
// key, the path text of its value, and a key as git lists it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

using RulePairs = std::vector<std::pair<std::string, std::string>>;

// A path as rule values and folder texts hold it.
std::string rule_path_text(const std::filesystem::path& path);
std::string rule_key(std::string_view folder_text);
// The rule for a remote address pattern: `includeIf.hasconfig:remote.*.url:<pattern>.path`.
std::string remote_rule_key(std::string_view pattern);
// The pattern of such a key (written or listed), or nothing for a key of another form.
std::optional<std::string> remote_rule_pattern(std::string_view key);
// A key as written ("includeIf.…") as git lists it: the section in lower case, the
// subsection (the condition) as it is. A listed key comes back unchanged.
std::string listed_key(std::string_view key);
// An include rule as git lists it: section lower case, any condition, the "path" key.
bool is_rule_key(std::string_view key);

}  // namespace velmora
