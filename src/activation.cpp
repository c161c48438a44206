#include "activation.hpp"

#include "identity.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "account_writes.hpp"
#include "accounts.hpp"
#include "base/paths.hpp"
#include "gh_accounts.hpp"
#include "key_files.hpp"
#include "profile_fields.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"
#include "writer_lock.hpp"

namespace velmora {

namespace {

// Keys that decide who a commit is made as and who signs it: read after the folder rules,
// any of them overrides every rule.
const std::set<std::string> kCommitKeys = {"user.name",     "user.email",     "user.signingkey",
                                              "gpg.format",    "commit.gpgsign", "tag.gpgsign",
                                              "gpg.program",   "gpg.ssh.program"};

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " \u00B7 ") + p;
  return out;
}

struct Applied {
  UpdateResult result;
  ConfigWrites writes;
  std::vector<std::string> warnings;
};

// A key the user set themselves is theirs: the profile's account does not replace it.
std::string kept_account_text(std::string_view name, const std::string& kept) {
  return "Profile \"" + std::string(name) + "\" is active, but your own setting " + kept +
         " stays, so pushes to that host do not sign in as the profile's account: remove it to let Velmora choose";
}

Applied apply(const UpdateProfileInput& given) {
  // Who commits stays right without the key, as in the folder rules: the user may go on.
  const UpdateProfileInput in = without_missing_ssh_key(given);
  std::vector<std::string> warnings;
  if (in.ssh_key != given.ssh_key)
    warnings.push_back("Profile \"" + std::string(trim(given.name)) + "\" is active, but its SSH key file " +
                       std::string(trim(given.ssh_key)) +
                       " does not exist: pushes use your default SSH keys until the file is back");
  Check check = validate_identity(in.name, in.email);
  if (check) check = validate_editor(in.editor);
  if (check) check = validate_branch_name(in.default_branch);
  if (check) check = validate_push_default(in.push_default);
  if (check) check = validate_autocrlf(in.autocrlf);
  if (check) check = validate_color_ui(in.color_ui);
  if (check) check = validate_ssh_key_path_for_apply(in.ssh_key);
  if (check) check = validate_signing(in.signing_mode, in.signing_key);
  if (check) check = validate_signing_program(in.signing_program);
  if (check) check = validate_plain_texts(in);
  if (!check) return {UpdateResult::failed(check.error()), {}};

  std::string name(trim(in.name));
  // A link into a read-only store (as dotfile managers make) fails half way otherwise.
  if (auto read_only = global_config_read_only())
    return {UpdateResult::failed("Cannot activate \"" + name + "\": " + *read_only +
                                 ", so another program manages it; nothing was changed"),
            {}};
  auto lock = acquire_config_lock();
  if (!lock) return {UpdateResult::failed(lock.error()), {}};
  bool turn_off_signing = false;
  WrittenAccounts written = load_written_accounts();
  AccountPlan accounts;
  // A key the record does not name may be the user's own: the global file says, read by
  // the program. Whose signing key git has is git's to say, read only when it matters.
  bool account_changes = std::ranges::any_of(
      in.accounts, [&](const Account& a) { return !written.contains(account_key(a)); });
  if (trim(in.signing_mode).empty()) {
    auto now = read_global_config();
    auto profiles = load_profiles();
    turn_off_signing = now && profiles && signing_of_a_profile(*profiles, now->map);
  }
  if (account_changes) {
    auto file = global_file_accounts();
    if (!file)
      return {UpdateResult::failed("Cannot activate \"" + name + "\": " +
                                   (global_config_file() ? home_relative(global_config_file()->string())
                                                         : std::string("the global configuration")) +
                                   " cannot be read as git reads it"),
              {}};
    accounts = plan_accounts(in.accounts, *file, written);
  } else if (!written.empty()) {
    // Every key is ours: what the record says is what the file holds, or git's removal by
    // value leaves a changed one alone.
    accounts = plan_accounts(in.accounts, ConfigMap(written.begin(), written.end()), written);
  }
  // Planned whole before the first write, so the record names every key there is to write.
  auto writes = activation_writes(in, turn_off_signing);
  if (!writes) return {UpdateResult::failed(writes.error()), {}};
  writes->insert(writes->end(), accounts.writes.begin(), accounts.writes.end());
  // Remembered before they are written: a kill part way must not leave a key of ours that
  // later counts as the user's.
  if (accounts.before != written)
    if (auto saved = save_written_accounts(accounts.before); !saved)
      return {UpdateResult::failed("Cannot activate \"" + name + "\": " + saved.error()), {}};
  auto journal = begin_journal(*lock, {.kind = JournalSubject::Kind::Activation, .profile = name}, *writes);
  if (!journal) return {UpdateResult::failed(journal.error()), {}};

  const std::string advanced = "Identity updated, but advanced settings failed: ";
  for (size_t i = 0; i < writes->size(); ++i) {
    auto r = run_config_write((*writes)[i]);
    if (r) continue;
    // A refusal is reported, not left for the next process to try again: the record goes.
    if (i == 0) return {UpdateResult::failed(r.error()), {}};
    if (i == 1) return {UpdateResult::failed("Updated user.name but failed to set user.email: " + r.error()), {}};
    return {UpdateResult::failed(advanced + r.error()), {}};
  }
  // Best effort: without it the next activation only takes a stale key for the user's.
  if (accounts.after != accounts.before)
    if (auto saved = save_written_accounts(accounts.after); !saved)
      warnings.push_back("Could not remember the account keys Velmora wrote: " + saved.error());
  for (const auto& kept : accounts.kept) warnings.push_back(kept_account_text(name, kept));
  return {UpdateResult::ok(), std::move(*writes), std::move(warnings)};
}

}  // namespace

std::expected<ConfigWrites, std::string> activation_writes(const UpdateProfileInput& given, bool turn_off_signing) {
  const UpdateProfileInput in = without_missing_ssh_key(given);
  auto changes = config_changes(in);
  if (!changes) return std::unexpected(changes.error());
  if (turn_off_signing && trim(in.signing_mode).empty()) {
    auto off = signing_off_changes();
    changes->insert(changes->end(), off.begin(), off.end());
  }
  ConfigWrites writes{{.op = ConfigWrite::Op::Set, .key = "user.name", .value = std::string(trim(in.name))},
                      {.op = ConfigWrite::Op::Set, .key = "user.email", .value = std::string(trim(in.email))}};
  for (auto& [key, change] : *changes)
    writes.push_back(change.value ? ConfigWrite{.op = ConfigWrite::Op::Set, .key = key, .value = *change.value}
                                  : ConfigWrite{.op = ConfigWrite::Op::Unset, .key = key});
  return writes;
}

bool activation_in_place(const UpdateProfileInput& given, const ConfigMap& map, const std::vector<Profile>& profiles) {
  const UpdateProfileInput in = without_missing_ssh_key(given);
  auto changes = config_changes(in);
  if (!changes) return false;
  if (trim(in.signing_mode).empty() && signing_of_a_profile(profiles, map)) return false;
  changes->insert(changes->begin(), {{"user.name", ConfigChange{std::string(trim(in.name))}},
                                     {"user.email", ConfigChange{std::string(trim(in.email))}}});
  return changes_in_place(*changes, map) && plan_accounts(in.accounts, map, load_written_accounts()).writes.empty();
}

UpdateResult apply_profile_inner(const UpdateProfileInput& input) { return apply(input).result; }

std::optional<std::string> activation_overridden(std::string_view profile_name, const ConfigWrites& writes,
                                                 const GlobalConfig& now) {
  auto global = global_config_file();
  std::string global_text = global ? home_relative(global->string()) : std::string("the global configuration");
  std::vector<std::string> problems;

  // A key just written that git takes from a file read later.
  std::vector<FileKeys> later;
  for (const auto& w : writes) {
    if (w.op != ConfigWrite::Op::Set) continue;
    std::string key = ascii_lower(w.key);
    const OriginEntry* last = nullptr;
    for (const auto& e : now.read)
      if (e.key == key) last = &e;
    if (!last || last->value == w.value) continue;
    if (last->in_global_file || origin_file(*last).empty())
      problems.push_back("git uses " + key + " = " + last->value + " from " +
                         (origin_file(*last).empty() ? last->origin : home_relative(origin_file(*last))));
    else
      add_file_key(later, origin_file(*last), key);
  }
  for (const auto& [file, keys, own] : later)
    problems.push_back("git uses " + and_list(keys) + " from " + home_relative(file) + ": " +
                       override_fix(file, keys, "Velmora's settings in " + global_text));

  for (const auto& o : identity_overrides(now))
    problems.push_back("git uses " + o.key + " = " + o.value + " from " + home_relative(o.file) +
                       ", which wins over the profile's identity: remove " + o.key + " from " + home_relative(o.file));

  // Read after the folder rules, an identity or signing key overrides every rule.
  if (auto data = app_data_dir())
    for (const auto& [file, keys, own] : keys_read_after_rules(now, rule_path_text(*data / "includes"), kCommitKeys))
      problems.push_back("git reads " + and_list(keys) + " from " + (file.empty() ? global_text : home_relative(file)) +
                         " after the folder rules, so it overrides every folder rule: " +
                         (own || file.empty() ? "move those settings above the includeIf sections"
                                              : override_fix(file, keys, "the includeIf sections")));
  if (problems.empty()) return std::nullopt;
  return "Profile \"" + std::string(trim(profile_name)) + "\" was written to " + global_text +
         ", but git does not use it: " + joined(problems);
}

Activation activate_profile(const UpdateProfileInput& input) {
  // Held across every step: no other writer may come between the keys, the rules and the
  // reading that checks them.
  auto lock = acquire_writer_lock();
  if (!lock) return {UpdateResult::failed(lock.error()), {}};
  auto [result, writes, warnings] = apply(input);
  Activation a{std::move(result), {}};
  if (!a.result.success) return a;
  a.written = true;
  a.rules = resync_after_activation();
  // After the git keys, never undoing them: gh's own active account follows the profile.
  auto gh = switch_gh_accounts(input.name, input.accounts);
  warnings.insert(warnings.end(), gh.begin(), gh.end());
  a.warnings = std::move(warnings);
  if (!a.warnings.empty()) a.result.warning = joined(a.warnings);
  // git, asked once more: the user's own files may override what was just written.
  auto now = read_global_config();
  if (!now) a.result = UpdateResult::failed("Profile \"" + std::string(trim(input.name)) +
                                            "\" was written, but git cannot read the global configuration back: " +
                                            now.error());
  else {
    // An account another file of the user's overrides is a warning, as their own key is:
    // pushes, not commits, and the user's choice.
    auto overridden_accounts = accounts_overridden(input.name, writes, now->map);
    std::erase_if(writes, [](const ConfigWrite& w) { return account_key_url(w.key).has_value(); });
    if (auto overridden = activation_overridden(input.name, writes, *now)) {
      a.result = UpdateResult::failed(*overridden);
    } else if (!overridden_accounts.empty()) {
      a.warnings.insert(a.warnings.end(), overridden_accounts.begin(), overridden_accounts.end());
      a.result.warning = joined(a.warnings);
    }
  }
  return a;
}

std::optional<std::string> rules_failure_text(std::string_view profile_name, const RulesReport& rules) {
  if (rules.holds()) return std::nullopt;
  std::string text = "Profile \"" + std::string(trim(profile_name)) +
                     "\" activated, but the folder rules do not match the profile list: ";
  for (size_t i = 0; i < rules.broken.size(); ++i) text += (i ? " \u00B7 " : "") + rules.broken[i];
  return text;
}

}  // namespace velmora
