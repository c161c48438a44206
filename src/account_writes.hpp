// The HTTPS account keys an activation writes into the global configuration, by difference
// with what it wrote before: the program remembers its own keys (beside the configuration,
// as the journal is, so every data folder finds them) and never touches one the user wrote.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config_journal.hpp"
#include "git.hpp"
#include "profile.hpp"

namespace velmora {

// The account keys the program wrote, by key as git lists it, with the value written.
using WrittenAccounts = std::map<std::string, std::string>;

std::optional<std::filesystem::path> written_accounts_path();
// An unreadable or missing record is none: keys then count as the user's and stay.
WrittenAccounts load_written_accounts();
std::expected<void, std::string> save_written_accounts(const WrittenAccounts& keys);

struct AccountPlan {
  ConfigWrites writes;         // Set for a key to write, Remove (key, old value) for one to take away
  WrittenAccounts before;      // what the record must hold while the writes run: old and new
  WrittenAccounts after;       // what it holds once they went in
  std::vector<std::string> kept;  // "credential.https://github.com.username = me (your own setting)"
};
// What activating a profile with `accounts` changes, given the configuration as git reads it
// now: a key the program wrote and the profile no longer names goes (if it still holds what
// was written); a wanted key is written unless it is already so, or the user set it
// themselves to another account (then it stays and is named in `kept`).
AccountPlan plan_accounts(const std::vector<Account>& accounts, const ConfigMap& now, const WrittenAccounts& written);

// The account keys of the global configuration file itself, read by the program: no git run.
// An account key in a file it includes is git's to report after the writing. Nothing when
// the file cannot be read or git would refuse it.
std::optional<ConfigMap> global_file_accounts();

// The account keys among `writes` that git takes from another file after the activation
// (the user's own include): a warning each, as the user's own key is, never a failure.
std::vector<std::string> accounts_overridden(std::string_view profile_name, const ConfigWrites& writes,
                                             const ConfigMap& now);

// The accounts the global configuration names, by URL, as git reads it.
struct GlobalAccount {
  std::string url;
  std::string username;
  bool managed = false;  // written by the program
  bool operator==(const GlobalAccount&) const = default;
};
std::vector<GlobalAccount> global_accounts(const ConfigMap& map, const WrittenAccounts& written);

}  // namespace velmora
