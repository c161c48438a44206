// Planning the folder rules: which folder a rule applies to as git compares it, the order
// rules must be written in, and the git runs that bring the rules there from what git
// lists. Nothing is run here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rule_keys.hpp"

namespace velmora {

// The folder an includeIf key with a "gitdir/i:" condition applies to, compared the way git
// compares it: "~/" expanded, links in the part that exists resolved, lower case, ending in
// "/". Nothing for a key of another form. Two rules with the same scope are one rule to git.
std::optional<std::string> rule_scope(std::string_view key);
// The same without resolving links: a folder's rule as chosen and its rule by real path are
// two rules here, as they are two matches to git.
std::optional<std::string> rule_text_scope(std::string_view key);

// The positions of `rules` (keys written or listed) in the order they must be written: a
// rule for a folder inside another rule's folder after it, so that the more specific one
// is read last and wins; otherwise in the order given.
std::vector<size_t> parents_first(const RulePairs& rules);

// `rules` (keys written or listed) in the order sync writes them: the folder rules parents
// first, then every remote rule in the order given, as where both match the remote address
// must decide.
RulePairs write_order(const RulePairs& rules);

// The git runs that turn the current rules (as git lists them) into the wanted ones (as
// written, in the order they must have): rules already in place stay, stale ones go, and
// missing ones are added at the end. Where two rules can match the same repository (one
// folder inside the other) the later one wins, so their order must come out as wanted;
// when keeping rules in place would break that, every rule is removed and added again.
struct RulePlan {
  RulePairs remove;  // each with --fixed-value --unset-all, keys as listed
  RulePairs add;     // each with --add, in this order
};
// `to_the_end` asks for every rule to be removed and added again, below everything else.
RulePlan plan_rules(const RulePairs& current, const RulePairs& wanted, bool to_the_end = false);

}  // namespace velmora
