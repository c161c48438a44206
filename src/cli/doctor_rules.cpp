#include "cli/doctor_rules.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"
#include "config_text.hpp"
#include "identity.hpp"
#include "rules.hpp"
#include "rules_plan.hpp"
#include "storage.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

void check_folders(Checks& c, const std::vector<Profile>& profiles) {
  for (const auto& p : profiles) {
    for (const auto& folder : p.directories.value_or(std::vector<std::string>{})) {
      auto normalized = normalize_directory(folder);
      if (!normalized) {
        c.add(CheckStatus::Fail, "folder", &p, quoted(p) + ": " + normalized.error(),
              "Change the folder in the profile's editor");
        continue;
      }
      std::error_code ec;
      if (!fs::is_directory(expand_user_path(*normalized), ec))
        c.add(CheckStatus::Warn, "folder", &p, quoted(p) + ": folder " + *normalized + " does not exist",
              "Create it, or remove it from the profile: its rule applies to repositories only once they are in it");
    }
  }
}

namespace {

// The folder in a rule's key, for messages.
std::string rule_folder(std::string_view key) {
  size_t colon = key.find(':');
  if (colon == std::string_view::npos || !key.ends_with("/.path")) return std::string(key);
  return std::string(key.substr(colon + 1, key.size() - colon - 1 - std::string_view("/.path").size()));
}

std::string quoted_name(std::string_view name) { return "\"" + std::string(trim(name)) + "\""; }

}  // namespace

std::string rule_name(std::string_view key) {
  if (auto pattern = remote_rule_pattern(key)) return "remote rule for " + *pattern;
  return "folder rule for " + rule_folder(key);
}

void check_rules(Checks& c, const std::vector<Profile>& profiles, const GlobalConfig& global) {
  auto data = app_data_dir();
  if (!data) return;
  fs::path includes = *data / "includes";
  const std::string includes_text = rule_path_text(includes);
  RulePairs current = existing_rules(global.entries, includes_text);
  // Rules are compared as git evaluates them: by the folder each applies to and the file it
  // reads. A rule written while its folder did not exist yet ("~/later") is the same rule as
  // the one written once it does (its real path).
  using Seen = std::pair<std::string, std::string>;
  auto seen_as = [](const std::pair<std::string, std::string>& rule) {
    auto scope = rule_text_scope(rule.first);
    return Seen{scope ? *scope : listed_key(rule.first), rule.second};
  };
  std::map<Seen, int> listed_times;
  std::map<Seen, size_t> first_listed;  // where each is first listed: one look, not a search per rule
  for (size_t i = 0; i < current.size(); ++i) {
    ++listed_times[seen_as(current[i])];
    first_listed.try_emplace(seen_as(current[i]), i);
  }

  size_t problems = 0, wanted_count = 0;
  std::set<Seen> wanted;
  std::set<std::string> expected_files;
  std::map<std::string, std::string> owner_of_file;  // include path -> profile name
  const auto expected = expected_includes(profiles, includes);
  for (const auto& e : expected) {
    const Profile& p = *e.profile;
    expected_files.insert(e.file.filename().string());
    owner_of_file[rule_path_text(e.file)] = std::string(trim(p.name));
    RulePairs all = e.rules;
    all.insert(all.end(), e.remote_rules.begin(), e.remote_rules.end());
    for (const auto& rule : all) {
      ++wanted_count;
      wanted.insert(seen_as(rule));
      if (!listed_times.contains(seen_as(rule))) {
        ++problems;
        c.add(CheckStatus::Fail, "folder-rules", &p, quoted(p) + ": the " + rule_name(rule.first) + " is missing",
              c.rules_advice());
      }
    }
    std::error_code ec;
    if (!fs::exists(e.file, ec)) {
      ++problems;
      c.add(CheckStatus::Fail, "include-file", &p, quoted(p) + ": its include file " + e.file.string() + " is missing",
            kRulesAdvice);
    } else {
      // Read by the program, as git reads it: no git run per file. Keys as git lists them,
      // and compared as a set (a key written later into an earlier section is listed there).
      auto text = read_file_bounded(e.file, kMaxProfilesFileBytes);
      auto parsed = text ? parse_config_text(*text) : std::nullopt;
      RulePairs have, want;
      if (parsed)
        for (const auto& item : parsed->items)
          if (!item.no_value) have.emplace_back(ascii_lower(item.key), item.value);
      for (const auto& [k, v] : e.entries) want.emplace_back(ascii_lower(k), v);
      std::ranges::sort(have);
      std::ranges::sort(want);
      if (have != want) {
        ++problems;
        c.add(CheckStatus::Fail, "include-file", &p,
              quoted(p) + ": its include file " + e.file.string() + " does not match the profile", kRulesAdvice);
      }
    }
  }
  for (const auto& [rule, times] : listed_times) {
    auto first = current.begin() + static_cast<std::ptrdiff_t>(first_listed.at(rule));
    if (!wanted.contains(rule)) {
      ++problems;
      bool remote = remote_rule_pattern(first->first).has_value();
      c.add(CheckStatus::Fail, "folder-rules", nullptr,
            "Stale " + rule_name(first->first) + (remote ? ": no profile has that remote address" : ": no profile has that folder"),
            c.rules_advice());
    } else if (times > 1) {
      ++problems;
      c.add(CheckStatus::Fail, "folder-rules", nullptr,
            "The " + rule_name(first->first) + " is there " + std::to_string(times) + " times", c.rules_advice());
    }
  }
  // git reads every matching include and the last one wins: a folder's rule must come before
  // the rules of the folders inside it.
  std::map<std::string, size_t> first_at;
  for (size_t i = 0; i < current.size(); ++i)
    if (auto scope = rule_scope(current[i].first)) first_at.try_emplace(*scope, i);
  for (size_t i = 0; i < current.size(); ++i) {
    auto scope = rule_scope(current[i].first);
    if (!scope) continue;
    for (size_t slash = scope->find('/'); slash != std::string::npos && slash + 1 < scope->size();
         slash = scope->find('/', slash + 1)) {
      auto outer = first_at.find(scope->substr(0, slash + 1));
      if (outer == first_at.end() || outer->second < i) continue;
      const auto& [outer_key, outer_file] = current[outer->second];
      auto owner = [&](const std::string& file) {
        auto it = owner_of_file.find(file);
        return it == owner_of_file.end() ? std::string("another profile") : quoted_name(it->second);
      };
      ++problems;
      std::string inner = rule_folder(current[i].first);
      c.add(CheckStatus::Fail, "folder-rules", nullptr,
            "The folder rule for " + rule_folder(outer_key) + " comes after the one for " + inner +
                " inside it: repositories in " + inner + " commit as " + owner(outer_file) + ", not " +
                owner(current[i].second),
            c.rules_advice());
    }
  }
  // Remote rules come after every folder rule: where both match, the remote address decides.
  size_t last_folder = 0, first_remote = current.size();
  for (size_t i = 0; i < current.size(); ++i) {
    if (remote_rule_pattern(current[i].first)) first_remote = std::min(first_remote, i);
    else last_folder = i;
  }
  if (first_remote < last_folder) {
    ++problems;
    c.add(CheckStatus::Fail, "folder-rules", nullptr,
          "The " + rule_name(current[first_remote].first) + " comes before the " + rule_name(current[last_folder].first) +
              ": where both match, the folder rule wins",
          c.rules_advice());
  }
  // git lets the last value win: a setting below the first rule beats every include file.
  std::set<std::string> include_keys;
  for (const auto& e : expected)
    for (const auto& [k, v] : e.entries) include_keys.insert(ascii_lower(k));
  std::vector<std::string> overriding;
  for (const auto& key : keys_after_rules(global.entries, includes_text))
    if (include_keys.contains(key) && std::ranges::find(overriding, key) == overriding.end()) overriding.push_back(key);
  if (!overriding.empty()) {
    ++problems;
    std::string keys;
    for (const auto& k : overriding) keys += (keys.empty() ? "" : ", ") + k;
    c.add(CheckStatus::Fail, "folder-rules", nullptr,
          "Settings below the folder rules in the global configuration override them: " + keys,
          "Move the includeIf sections to the end of the file (git config --global --edit): the last value wins");
  }
  // The same from the user's own includes read after the rules.
  for (const auto& [file, keys, own] : keys_read_after_rules(global, includes_text, include_keys)) {
    if (own) continue;  // said above
    ++problems;
    c.add(CheckStatus::Fail, "folder-rules", nullptr,
          home_relative(file) + " is read after the folder rules and sets " + and_list(keys) +
              ": it overrides every folder rule",
          override_fix(file, keys, "the includeIf sections"));
  }
  // Files the program wrote for profiles that no longer have folders, or no longer exist.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(includes, ec)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".gitconfig") && !name.starts_with('.') && !expected_files.contains(name))
      c.add(CheckStatus::Warn, "include-file", nullptr, "Include file " + entry.path().string() + " belongs to no profile",
            kRulesAdvice);
  }
  if (problems == 0)
    c.add(CheckStatus::Pass, "folder-rules", nullptr,
          wanted_count == 0 ? "No folder rules are needed, and none are there"
                            : "The folder rules agree with the profile list (" + std::to_string(wanted_count) +
                                  (wanted_count == 1 ? " rule)" : " rules)"));
}

}  // namespace velmora
