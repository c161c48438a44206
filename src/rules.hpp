// Folder rules: git conditional includes that give repositories below a profile's folders
// that profile's identity. The program owns the include files in "includes" of the data
// folder and every includeIf rule whose path points there; nothing else is touched.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models.hpp"

namespace velmora {

using RulePairs = std::vector<std::pair<std::string, std::string>>;

// The include file's name: the id with every character other than an ASCII letter, digit
// or "-" replaced by one "_", plus ".gitconfig".
std::string include_file(const Profile& profile);

// The keys of a profile's include file, in writing order, or why it can have none.
std::expected<RulePairs, std::string> include_entries(const Profile& profile);
// How a rule names a normalised folder, and its key.
std::string rule_folder_text(const std::string& normalized);
std::string rule_key(std::string_view folder_text);
// A path as rule values and folder texts hold it.
std::string rule_path_text(const std::filesystem::path& path);

// What sync makes of one profile with folders: its include file with the keys it holds and
// the rules pointing at it; or the problem that leaves it without both, with the rules it
// would have once that is mended. Nothing is run.
struct ExpectedInclude {
  const Profile* profile = nullptr;  // points into the list passed in
  std::filesystem::path file;
  RulePairs entries;
  RulePairs rules;  // in folder order
  std::optional<std::string> problem;
};
std::vector<ExpectedInclude> expected_includes(const std::vector<Profile>& profiles,
                                               const std::filesystem::path& includes);

// The program's rules in "git config --null --list" output: the include rules (key, value)
// whose value lies inside the includes folder. Keys stay as git lists them.
RulePairs existing_rules(std::string_view git_output, std::string_view includes_dir_text);

// Whether anything in "git config --global --null --list" output follows the first program
// rule. git gives the last value read, so a setting below the rules overrides them; and git
// appends a section that is new to the file, as an activation's first [user] is, at the end.
bool settings_after_rules(std::string_view list_output, std::string_view includes_dir_text);

// The git runs that turn the current rules (as git lists them) into the wanted ones (as
// written, in profile and folder order): rules already in place stay, stale ones go, and
// missing ones are added at the end. Where two rules can match the same repository (one
// folder inside the other) the later one wins, so their order must come out as wanted;
// when keeping rules in place would break that, every rule is removed and added again.
struct RulePlan {
  RulePairs remove;  // each with --fixed-value --unset-all, keys as listed
  RulePairs add;     // each with --add, in this order
};
// `to_the_end` asks for every rule to be removed and added again, below everything else.
RulePlan plan_rules(const RulePairs& current, const RulePairs& wanted, bool to_the_end = false);

// Brings every include file and program rule in step with the list, running git only for
// what changed. Fails with the warnings of the run joined by " · ", or with the one
// message that stopped it before any change.
std::expected<void, std::string> sync(const std::vector<Profile>& profiles);

// After an activation: syncs the stored list, so the rules converge to it whatever left
// them behind; problems go to standard error only.
void resync_after_activation();

}  // namespace velmora
