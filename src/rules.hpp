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

#include "git.hpp"
#include "models.hpp"

namespace velmora {

using RulePairs = std::vector<std::pair<std::string, std::string>>;

// The include file's name: the id with every character other than an ASCII letter, digit
// or "-" replaced by one "_", plus ".gitconfig".
std::string include_file(const Profile& profile);

// The keys of a profile's include file, in writing order. A key file that is missing (or
// a key path that cannot be used) does not cost the folders their identity: the file is
// written as for a profile without a key, and the problem is said.
struct IncludeEntries {
  RulePairs entries;
  std::optional<std::string> key_problem;  // "SSH key file does not exist (~/.ssh/id_acme)"
};
IncludeEntries include_entries(const Profile& profile);
// How a rule names a normalised folder, and its key.
std::string rule_folder_text(const std::string& normalized);
// The folder texts of a folder's rules: its real path, and the folder as chosen when a link
// lies on the way (git matches either, depending on the path a repository was entered by).
std::vector<std::string> rule_folder_texts(const std::string& normalized);
std::string rule_key(std::string_view folder_text);
// The rule for a remote address pattern: `includeIf.hasconfig:remote.*.url:<pattern>.path`.
std::string remote_rule_key(std::string_view pattern);
// The pattern of such a key (written or listed), or nothing for a key of another form.
std::optional<std::string> remote_rule_pattern(std::string_view key);
// Whether git's "hasconfig:remote.*.url:" condition holds for `url`: its wildmatch with
// path names, so "*" and "?" stop at "/", "**" between slashes (or at either end) crosses
// them, and "[…]" is a class.
bool remote_pattern_matches(std::string_view pattern, std::string_view url);
// A path as rule values and folder texts hold it.
std::string rule_path_text(const std::filesystem::path& path);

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

// What sync makes of one profile with folders or remote addresses: its include file with
// the keys it holds and the rules pointing at it, in folder order. Nothing is run.
struct ExpectedInclude {
  const Profile* profile = nullptr;  // points into the list passed in
  std::filesystem::path file;
  RulePairs entries;
  RulePairs rules;
  RulePairs remote_rules;  // in list order
  std::optional<std::string> key_problem;
  std::vector<std::string> folder_problems;  // folders that get no rule, and why
};
std::vector<ExpectedInclude> expected_includes(const std::vector<Profile>& profiles,
                                               const std::filesystem::path& includes);
// Every rule of `expected`, in the order sync writes them: folder rules parents first, then
// the remote rules.
RulePairs wanted_rules(const std::vector<ExpectedInclude>& expected);

// The program's rules among the global configuration's entries: the include rules (key,
// value) whose value lies inside the includes folder. Keys stay as git lists them.
RulePairs existing_rules(const ConfigEntries& entries, std::string_view includes_dir_text);
RulePairs existing_rules(std::string_view git_output, std::string_view includes_dir_text);

// The keys set below the first program rule in the global configuration, in file order
// (program rules left out). git keeps the last value it reads, so each of them overrides
// the include files; and git appends a section that is new to the file, as an activation's
// first [user] is, at the end.
std::vector<std::string> keys_after_rules(const ConfigEntries& entries, std::string_view includes_dir_text);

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

// How a sync went. Every problem is a warning; those that leave a folder committing as
// anyone but its profile (a rule missing, stale or pointing at an out-of-date file) are
// also "broken", each naming the profile and the folder.
struct RulesReport {
  std::vector<std::string> warnings;
  std::vector<std::string> broken;
  bool holds() const { return broken.empty(); }
  // The warnings joined with " · ".
  std::string text() const;
};

// Brings every include file and program rule in step with the list, running git only for
// what changed, under the writer lock. Each include file is written beside itself and
// renamed into place: when that fails the old file and its rules stay as they were. The
// rule changes go in as one piece (config_journal.hpp).
RulesReport sync_rules(const std::vector<Profile>& profiles);
// The same, its warnings joined: success only when there were none.
std::expected<void, std::string> sync(const std::vector<Profile>& profiles);

// After an activation: syncs the stored list, so the rules converge to it whatever left
// them behind; the warnings also go to standard error. An unreadable list is no report.
RulesReport resync_after_activation();

}  // namespace velmora
