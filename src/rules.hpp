// Folder rules: git conditional includes that give repositories below a profile's folders
// that profile's identity. The program owns the include files in "includes" of the data
// folder and every includeIf rule whose path points there; nothing else is touched.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git.hpp"
#include "models.hpp"
#include "rule_keys.hpp"

namespace velmora {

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
// With the whole list: the profile's accounts also for every URL another profile names an
// account for below one of its hosts ("github.com/acme" when it has "github.com"), as git
// takes the most specific URL wherever it is set: in the profile's folders its own account
// must win over another's more specific one in the global configuration.
IncludeEntries include_entries(const Profile& profile, const std::vector<Profile>& all = {});
// How a rule names a normalised folder, and its key.
std::string rule_folder_text(const std::string& normalized);
// The folder texts of a folder's rules: its real path, and the folder as chosen when a link
// lies on the way (git matches either, depending on the path a repository was entered by).
std::vector<std::string> rule_folder_texts(const std::string& normalized);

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
// The same over the whole reading, the user's included files too: each file that git reads
// after the first program rule with the keys of `keys` (as git lists them) it sets there.
std::vector<FileKeys> keys_read_after_rules(const GlobalConfig& config, std::string_view includes_dir_text,
                                            const std::set<std::string>& keys);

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

// The window's and the terminal's save: stores the list, then brings the rules in step with
// it, both under the writer lock so that no other writer slips in between. The error is the
// store's; the sync's report is the caller's to tell.
std::expected<RulesReport, std::string> save_profiles_with_rules(const std::vector<Profile>& profiles);

// After an activation: syncs the stored list, so the rules converge to it whatever left
// them behind; the warnings also go to standard error. An unreadable list is no report.
RulesReport resync_after_activation();

}  // namespace velmora
