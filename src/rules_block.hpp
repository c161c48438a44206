// The program's folder and remote rules in the global configuration, rewritten in one pass
// the way git edits that file: git's own lock file "<file>.lock" created exclusively (so a
// `git config` run at the same moment waits for it or fails, and never loses a write), the
// file read under it, every byte outside the program's rules kept, the rules written last,
// the new text made durable and renamed over the file; a link is followed as git follows it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"
#include "rule_keys.hpp"

namespace velmora {

enum class BlockWrite {
  Written,    // the file now ends with exactly `wanted` as the program's rules
  Unchanged,  // it already did
  Declined,   // a text this writer does not edit (git reads it otherwise, a rule sharing a line)
};

// `seen`: the global file's entries as git listed them just before; the file must read the
// same here, or the writer declines. Nothing: no comparison (finishing an interrupted write).
// `stale_lock_ok`: a lock file whose content is the start of what this would write was left
// by a writer killed part way, and is taken over.
std::expected<BlockWrite, std::string> rewrite_rule_block(std::string_view includes_text, const RulePairs& wanted,
                                                          const ConfigEntries* seen, bool stale_lock_ok = false);

// The program's rules among the global configuration's entries: the include rules (key,
// value) whose value lies inside the includes folder. Keys stay as git lists them.
RulePairs existing_rules(const ConfigEntries& entries, std::string_view includes_dir_text);
// The keys set below the first program rule in the global configuration, in file order
// (program rules left out). git keeps the last value it reads, so each of them overrides
// the include files; and git appends a section that is new to the file, as an activation's
// first [user] is, at the end.
std::vector<std::string> keys_after_rules(const ConfigEntries& entries, std::string_view includes_dir_text);

// Whether the rules already stand as wanted: in this order, each once, and last.
bool rules_in_place(const ConfigEntries& entries, std::string_view includes_text, const RulePairs& wanted);

// Brings the global file's rules to `wanted` (written keys, in order) and last: in one pass
// where the writer can, otherwise as git runs by difference (rules_plan.hpp). `reading`:
// git's reading taken under the same locks, or nothing to take one here.
struct RulesWritten {
  RulePairs not_added, not_removed;  // keys as written / as listed
  std::string why;                   // what kept the one pass from going in, if it failed
  bool ok() const { return not_added.empty() && not_removed.empty() && why.empty(); }
};
RulesWritten write_rules(std::string_view includes_text, const RulePairs& wanted, const GlobalConfig* reading,
                         bool finishing = false);

// One rule taken out (every copy of it; none there counts as done) or added, by git.
std::expected<void, std::string> remove_rule_by_git(const std::string& key, const std::string& value);
std::expected<void, std::string> add_rule_by_git(const std::string& key, const std::string& value);

// The rules as the journal records them, and back.
std::string rules_record(const RulePairs& rules);
RulePairs rules_from_record(std::string_view text);

}  // namespace velmora
