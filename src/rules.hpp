// Folder rules: git conditional includes that give repositories below a profile's folders
// that profile's identity. The program owns the include files in "includes" of the data
// folder and every includeIf rule whose path points there; nothing else is touched.
#pragma once

#include <expected>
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

// The program's rules in "git config --null --get-regexp" output: the (key, value) pairs
// whose value lies inside the includes folder. Keys stay as git lists them.
RulePairs existing_rules(std::string_view git_output, std::string_view includes_dir_text);

// The git runs that turn the current rules (as git lists them) into the wanted ones (as
// written, in profile and folder order): rules already in place stay, stale ones go, and
// missing ones are added at the end. Where two rules can match the same repository (one
// folder inside the other) the later one wins, so their order must come out as wanted;
// when keeping rules in place would break that, every rule is removed and added again.
struct RulePlan {
  RulePairs remove;  // each with --fixed-value --unset-all, keys as listed
  RulePairs add;     // each with --add, in this order
};
RulePlan plan_rules(const RulePairs& current, const RulePairs& wanted);

// Brings every include file and program rule in step with the list, running git only for
// what changed. Fails with the warnings of the run joined by " · ", or with the one
// message that stopped it before any change.
std::expected<void, std::string> sync(const std::vector<Profile>& profiles);

// After an activation: syncs the stored list, so the rules converge to it whatever left
// them behind; problems go to standard error only.
void resync_after_activation();

}  // namespace velmora
