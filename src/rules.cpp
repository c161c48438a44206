#include "rules.hpp"

#include "accounts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "config_journal.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "include_files.hpp"
#include "rules_plan.hpp"
#include "storage.hpp"
#include "validate.hpp"
#include "writer_lock.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// git matches the value of a rule as text; a backslash would be an escape to it.
std::string slashed(std::string text) {
  std::ranges::replace(text, '\\', '/');
  return text;
}

bool has_rules(const Profile& p) {
  return (p.directories && !p.directories->empty()) || (p.remotes && !p.remotes->empty());
}

}  // namespace

IncludeEntries include_entries(const Profile& profile, const std::vector<Profile>& all) {
  IncludeEntries out{{{"user.name", std::string(trim(profile.name))}, {"user.email", std::string(trim(profile.email))}}, {}};
  UpdateProfileInput input = to_update_input(profile);
  auto changes = config_changes(input);
  if (!changes) {
    // Only the key can make planning fail. Its folders still commit as the profile; only
    // their pushes fall back on the default keys until it is back.
    out.key_problem = changes.error() + " (" + std::string(trim(input.ssh_key)) + ")";
    input.ssh_key.clear();
    changes = config_changes(input);
  }
  for (auto& [key, change] : changes.value_or(PlannedChanges{})) {
    if (change.value) {
      out.entries.emplace_back(key, *change.value);
    } else if (key == "core.sshCommand") {
      // Inside a rule's folder a key-less profile must not inherit the global key.
      out.entries.emplace_back(key, "ssh");
    }
  }
  // The file always says whether the profile signs: one that does not must not sign its
  // folders' commits with whatever key another profile left in the global configuration.
  auto mode = trim(input.signing_mode);
  if (mode != "gpg" && mode != "ssh") {
    if (std::ranges::none_of(out.entries, [](const auto& e) { return e.first == "commit.gpgsign"; }))
      out.entries.emplace_back("commit.gpgsign", "false");
    out.entries.emplace_back("tag.gpgsign", "false");
  } else if (auto key = trim(input.signing_key); mode == "ssh" && !is_literal_signing_key(key)) {
    // Written all the same: git then refuses to commit rather than sign as someone else.
    std::error_code ec;
    if (!std::filesystem::exists(signing_key_value(mode, key), ec)) {
      std::string problem = "signing key file does not exist (" + std::string(key) + ")";
      out.key_problem = out.key_problem ? *out.key_problem + " \u00B7 " + problem : problem;
    }
  }
  // Pushes over HTTPS from the profile's folders ask the credential helper for its account.
  std::vector<std::string> urls;
  auto add_url = [&](const Account& a) {
    std::string url = account_url(a.host);
    if (std::ranges::none_of(urls, [&](const std::string& u) { return ascii_lower(u) == ascii_lower(url); }))
      urls.push_back(std::move(url));
  };
  for (const auto& a : input.accounts) add_url(a);
  for (const auto& p : all)
    for (const auto& a : p.accounts.value_or(std::vector<Account>{})) add_url(a);
  for (const auto& url : urls) {
    const Account* best = nullptr;
    size_t best_match = 0;
    for (const auto& a : input.accounts)
      if (auto m = credential_url_match(account_url(a.host), url); m && (!best || *m >= best_match)) {
        best = &a;
        best_match = *m;
      }
    if (best) out.entries.emplace_back("credential." + url + ".username", best->username);
  }
  return out;
}

std::string rule_folder_text(const std::string& normalized) {
  // An existing folder is named by its real path so that a repository reached through a
  // symbolic link still matches; a missing one keeps the "~/" text for git to expand.
  std::error_code ec;
  auto real = fs::canonical(fs::path(expand_user_path(normalized)), ec);
  return ec ? normalized : rule_path_text(real);
}

std::vector<std::string> rule_folder_texts(const std::string& normalized) {
  std::string real = rule_folder_text(normalized);
  // git matches a repository by its real path, and then by the path it was entered through:
  // with the folder as chosen too, a link re-pointed elsewhere keeps its repositories.
  if (real == normalized || real == rule_path_text(expand_user_path(normalized))) return {real};
  return {normalized, real};
}

namespace {

std::string join_warnings(const std::vector<std::string>& warnings) {
  std::string out;
  for (const auto& w : warnings) {
    if (!out.empty()) out += " \u00B7 ";
    out += w;
  }
  return out;
}

}  // namespace

std::string include_file(const Profile& profile) { return include_file_name(profile.id); }

std::vector<ExpectedInclude> expected_includes(const std::vector<Profile>& profiles, const fs::path& includes) {
  std::vector<ExpectedInclude> out;
  std::set<std::string> names;
  for (const auto& profile : profiles) {
    if (!has_rules(profile)) continue;
    if (!names.insert(include_file(profile)).second) continue;  // sync skips the second owner
    ExpectedInclude e{.profile = &profile, .file = includes / include_file(profile)};
    std::string value = rule_path_text(e.file);
    for (const auto& folder : profile.directories.value_or(std::vector<std::string>{})) {
      if (auto normalized = normalize_directory(folder)) {
        for (const auto& text : rule_folder_texts(*normalized)) e.rules.emplace_back(rule_key(text), value);
      } else {
        e.folder_problems.push_back(normalized.error());
      }
    }
    for (const auto& remote : profile.remotes.value_or(std::vector<std::string>{}))
      if (auto pattern = normalize_remote_pattern(remote)) e.remote_rules.emplace_back(remote_rule_key(*pattern), value);
    auto entries = include_entries(profile, profiles);
    e.entries = std::move(entries.entries);
    e.key_problem = std::move(entries.key_problem);
    out.push_back(std::move(e));
  }
  return out;
}

RulePairs wanted_rules(const std::vector<ExpectedInclude>& expected) {
  RulePairs all;
  for (const auto& e : expected) {
    all.insert(all.end(), e.rules.begin(), e.rules.end());
    all.insert(all.end(), e.remote_rules.begin(), e.remote_rules.end());
  }
  return write_order(all);
}

RulePairs existing_rules(const ConfigEntries& entries, std::string_view includes_dir_text) {
  std::string prefix = slashed(std::string(includes_dir_text)) + "/";
  RulePairs rules;
  for (const auto& entry : entries)
    if (is_rule_key(entry.first) && entry.second.starts_with(prefix)) rules.push_back(entry);
  return rules;
}

RulePairs existing_rules(std::string_view git_output, std::string_view includes_dir_text) {
  return existing_rules(parse_config_entries(git_output), includes_dir_text);
}

std::vector<std::string> keys_after_rules(const ConfigEntries& entries, std::string_view includes_dir_text) {
  std::string prefix = slashed(std::string(includes_dir_text)) + "/";
  std::vector<std::string> keys;
  bool seen_rule = false;
  for (const auto& [key, value] : entries) {
    bool ours = is_rule_key(key) && value.starts_with(prefix);
    if (seen_rule && !ours) keys.push_back(key);
    seen_rule = seen_rule || ours;
  }
  return keys;
}

std::vector<FileKeys> keys_read_after_rules(const GlobalConfig& config, std::string_view includes_dir_text,
                                            const std::set<std::string>& keys) {
  std::string prefix = slashed(std::string(includes_dir_text)) + "/";
  std::vector<FileKeys> files;
  bool after_rules = false;
  for (const auto& e : config.read) {
    if (e.in_global_file && is_rule_key(e.key) && e.value.starts_with(prefix)) after_rules = true;
    else if (after_rules && keys.contains(e.key)) add_file_key(files, origin_file(e), e.key, e.in_global_file);
  }
  return files;
}

std::string RulesReport::text() const { return join_warnings(warnings); }

namespace {

// A rule to be written, with what messages about it name.
struct Wanted {
  std::string key, value;
  std::string profile;  // the profile's trimmed name
  std::string folder;   // as the profile lists it
};

std::string named(std::string_view profile, const std::string& message) {
  return "\"" + std::string(profile) + "\": " + message;
}

std::string broken_folder(std::string_view profile, std::string_view folder, const std::string& why) {
  return "\"" + std::string(profile) + "\" (" + std::string(folder) + "): " + why;
}

RulesReport fatal(const std::string& message) { return {{message}, {message}}; }

}  // namespace

RulesReport sync_rules(const std::vector<Profile>& profiles) {
  auto data = app_data_dir();
  if (!data) return fatal("Could not resolve app data dir: " + data.error());
  fs::path includes = *data / "includes";

  struct stat st {};
  bool folder_there = ::lstat(includes.c_str(), &st) == 0;
  if (std::ranges::none_of(profiles, has_rules) && !folder_there) return {};
  if (!folder_there) {
    std::error_code ec;
    fs::create_directories(*data, ec);
    if (!ec && ::mkdir(includes.c_str(), 0777) != 0 && errno != EEXIST) ec.assign(errno, std::generic_category());
    if (ec) return fatal("Could not create includes dir: " + ec.message());
  }
  // The list, the include files and the rules change together; a save and the resync of an
  // activation may otherwise overlap, and so may two processes.
  auto lock = acquire_writer_lock();
  if (!lock) return fatal(lock.error());
  // Which rules are there decides what is written: without knowing, nothing is.
  auto global = read_global_config();
  if (!global) {
    if (!folder_there) ::rmdir(includes.c_str());
    return fatal("Could not read the global git configuration: " + global.error());
  }
  auto dir = open_includes(includes);
  if (!dir) return fatal(dir.error());
  const std::string includes_text = rule_path_text(includes);
  RulePairs current = existing_rules(global->entries, includes_text);
  remove_include_temporaries(dir->get());

  RulesReport report;
  std::vector<Wanted> wanted;
  std::map<std::string, std::string> owners;  // include file -> the profile that has it
  std::set<std::string> kept;
  WrittenIncludes written = load_written_includes(*data), now_written;
  for (const auto& profile : profiles) {
    if (!has_rules(profile)) continue;
    std::string name = include_file(profile);
    std::string profile_name(trim(profile.name));
    // Two ids that map to one file would give one profile's folders the other's identity.
    if (auto [it, fresh] = owners.try_emplace(name, profile_name); !fresh) {
      std::string why = "Folder rules of \"" + profile_name + "\" skipped: its id maps to the same include file as \"" +
                        it->second + "\"";
      report.warnings.push_back(why);
      report.broken.push_back(why);
      continue;
    }
    fs::path file = includes / name;
    std::string value = rule_path_text(file);
    auto [entries, key_problem] = include_entries(profile, profiles);
    if (key_problem) report.warnings.push_back(named(profile_name, *key_problem));

    std::vector<Wanted> mine;
    auto no_rule = [&](const std::string& item, const std::string& why) {
      report.warnings.push_back(named(profile_name, why));
      report.broken.push_back(broken_folder(profile_name, item, why));
    };
    for (const auto& folder : profile.directories.value_or(std::vector<std::string>{})) {
      auto normalized = normalize_directory(folder);
      if (!normalized) {
        no_rule(folder, normalized.error());
        continue;
      }
      for (const auto& text : rule_folder_texts(*normalized))
        mine.push_back({rule_key(text), value, profile_name, *normalized});
    }
    for (const auto& remote : profile.remotes.value_or(std::vector<std::string>{})) {
      if (auto pattern = normalize_remote_pattern(remote)) mine.push_back({remote_rule_key(*pattern), value, profile_name, *pattern});
      else no_rule(remote, pattern.error());
    }

    auto before = written.find(name);
    auto stamp = include_stamp(dir->get(), name);
    bool current_file = before != written.end() && before->second.entries == entries && stamp && *stamp == before->second.stamp;
    if (!current_file) {
      if (auto w = write_include(dir->get(), includes, name, entries, profile_name); !w) {
        report.warnings.push_back(w.error());
        for (const auto& m : mine) report.broken.push_back(broken_folder(profile_name, m.folder, w.error()));
        // The old file and the rules that point at it stay as they were: the folders keep
        // the identity they had, and nothing half-written takes its place.
        if (stamp) {
          kept.insert(name);
          if (before != written.end()) now_written[name] = before->second;
          for (const auto& [key, v] : current)
            if (v == value) wanted.push_back({key, v, profile_name, key});
        }
        continue;
      }
      stamp = include_stamp(dir->get(), name);
    }
    if (stamp) now_written[name] = {entries, *stamp};
    kept.insert(name);
    wanted.insert(wanted.end(), mine.begin(), mine.end());
  }

  RulePairs ordered;
  for (const auto& w : wanted) ordered.emplace_back(w.key, w.value);
  ordered = write_order(ordered);

  RulePlan plan = plan_rules(current, ordered, !keys_after_rules(global->entries, includes_text).empty());
  auto read_only = plan.remove.empty() && plan.add.empty() ? std::nullopt : global_config_read_only();
  if (read_only) {
    // Said once, not once per rule: no rule can be written, and nothing is tried.
    std::string why = "The folder rules cannot be written: " + *read_only + ", so another program manages it";
    report.warnings.push_back(why);
    report.broken.push_back(why);
  } else if (!plan.remove.empty() || !plan.add.empty()) {
    ConfigWrites writes;
    for (const auto& [key, v] : plan.remove) writes.push_back({.op = ConfigWrite::Op::Remove, .key = key, .value = v});
    for (const auto& [key, v] : plan.add) writes.push_back({.op = ConfigWrite::Op::Add, .key = key, .value = v});
    auto journal = begin_journal(lock->config, {.kind = JournalSubject::Kind::FolderRules}, writes);
    if (!journal) {
      report.warnings.push_back(journal.error());
      report.broken.push_back(journal.error());
    } else {
      auto owner_of = [&](const std::pair<std::string, std::string>& rule) -> const Wanted* {
        for (const auto& w : wanted)
          if (w.value == rule.second && listed_key(w.key) == listed_key(rule.first)) return &w;
        return nullptr;
      };
      for (const auto& w : writes) {
        auto r = run_config_write(w);
        if (r) continue;
        std::string why = w.op == ConfigWrite::Op::Remove ? "Could not remove folder rule " + w.key
                                                          : "Could not add folder rule " + w.key;
        const Wanted* owner = w.op == ConfigWrite::Op::Add ? owner_of({w.key, w.value}) : nullptr;
        report.warnings.push_back(owner ? named(owner->profile, why) : why);
        report.broken.push_back(owner ? broken_folder(owner->profile, owner->folder, why) : why);
      }
    }
  }

  // Files of profiles that lost their folders, were deleted or never had a file written.
  remove_includes_except(dir->get(), kept);
  if (written != now_written) save_written_includes(*data, now_written);
  if (wanted.empty()) ::rmdir(includes.c_str());  // only succeeds when empty, never through a link
  return report;
}

std::expected<void, std::string> sync(const std::vector<Profile>& profiles) {
  auto report = sync_rules(profiles);
  if (!report.warnings.empty()) return std::unexpected(report.text());
  return {};
}

std::expected<RulesReport, std::string> save_profiles_with_rules(const std::vector<Profile>& profiles) {
  auto lock = acquire_writer_lock();
  if (!lock) return std::unexpected(lock.error());
  if (auto saved = save_profiles(profiles); !saved) return std::unexpected(saved.error());
  return sync_rules(profiles);
}

RulesReport resync_after_activation() {
  auto profiles = load_profiles();
  // Also without folders: rules left stale by a failed save or another process go now.
  // With no includes folder left there is nothing to clean and no git run at all.
  if (!profiles) return {};
  auto report = sync_rules(*profiles);
  if (!report.warnings.empty()) {
    std::string line = "Folder rules warning: " + report.text() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return report;
}

}  // namespace velmora
