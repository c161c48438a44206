/*
 * Keeps a JSON record of the account keys the program put in the global configuration and compares
 * it with the profile's accounts and the current keys. The plan is computed without touching any
 * file: its caller saves `before`, runs the writes, then saves `after`. A key counts as the
 * program's only while its current value equals the recorded one, and that test decides between
 * replacing, removing and leaving it.
 */
#include "account_writes.hpp"

#include <algorithm>

#include "accounts.hpp"
#include "base/atomic_write.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"
#include "config_text.hpp"

namespace velmora {

namespace fs = std::filesystem;

std::optional<fs::path> written_accounts_path() {
  auto journal = journal_path();
  if (!journal) return std::nullopt;
  auto name = journal->filename().string();
  // The ending "journal" is cut by length and "accounts" put in its place, so "x-journal" gives
  // "x-accounts" in the same folder. This relies on the journal's name ending in that word.
  return journal->parent_path() / (name.substr(0, name.size() - std::string_view("journal").size()) + "accounts");
}

WrittenAccounts load_written_accounts() {
  WrittenAccounts keys;
  auto path = written_accounts_path();
  if (!path) return keys;
  auto text = read_file_bounded(*path, 1024 * 1024);
  if (!text) return keys;
  auto doc = parse_json(*text);
  if (!doc || !doc->is_object()) return keys;
  for (const auto& [key, value] : doc->items())
    if (value.is_string() && account_key_url(key)) keys[key] = value.get<std::string>();
  return keys;
}

std::expected<void, std::string> save_written_accounts(const WrittenAccounts& keys) {
  auto path = written_accounts_path();
  if (!path) return std::unexpected("Could not find the global git configuration: home directory not found");
  std::error_code ec;
  if (keys.empty()) {
    // No keys means no file. symlink_status looks at the link itself, so a dangling link is still
    // found and removed, while a record that was never there is success.
    if (!fs::exists(fs::symlink_status(*path, ec))) return {};
    if (fs::remove(*path, ec); ec) return std::unexpected(path->string() + ": " + ec.message());
    return {};
  }
  Json doc = Json::object();
  for (const auto& [key, value] : keys) doc[key] = value;
  return write_atomic(*path, doc.dump(2) + "\n");
}

AccountPlan plan_accounts(const std::vector<Account>& accounts, const ConfigMap& now, const WrittenAccounts& written) {
  AccountPlan plan;
  plan.before = written;
  auto value_now = [&](const std::string& key) -> std::optional<std::string> {
    auto it = now.find(key);
    return it == now.end() ? std::nullopt : std::optional(it->second);
  };
  std::vector<std::string> wanted;
  for (const auto& a : accounts) wanted.push_back(account_key(a));

  for (const auto& [key, value] : written) {
    if (std::ranges::find(wanted, key) != wanted.end()) continue;
    // Changed since by hand: the user's now, so it stays and is forgotten.
    if (value_now(key) == value) plan.writes.push_back({.op = ConfigWrite::Op::Remove, .key = key, .value = value});
    else plan.before.erase(key);
  }
  for (size_t i = 0; i < accounts.size(); ++i) {
    const std::string& key = wanted[i];
    const std::string& username = accounts[i].username;
    auto current = value_now(key);
    auto ours = written.find(key);
    // A key missing from the configuration gives an empty `current`, which equals no recorded
    // value, so it is not ours but is still free to be written below.
    bool mine = ours != written.end() && current == ours->second;
    // Already right, so nothing is written. It goes into `after` only if it was ours: a user's own
    // key with the same username must not become one a later plan removes.
    if (current == username) {
      if (mine) plan.after[key] = username;
      continue;
    }
    if (current && !mine) {
      plan.kept.push_back(key + " = " + *current);
      continue;
    }
    // Reached when the key is absent or still ours. With "ana" recorded and current and "bob"
    // wanted, this sets "bob" in the writes and in both records.
    plan.writes.push_back({.op = ConfigWrite::Op::Set, .key = key, .value = username});
    plan.before[key] = username;
    plan.after[key] = username;
  }
  return plan;
}

std::optional<ConfigMap> global_file_accounts() {
  auto file = global_config_file();
  if (!file) return std::nullopt;
  std::error_code ec;
  // A file that does not exist holds no accounts, which is an empty map; a failed check is
  // nothing, so callers can tell the two apart.
  if (!fs::exists(*file, ec)) return ec ? std::nullopt : std::optional(ConfigMap{});
  auto text = read_file_bounded(*file, 64 * 1024 * 1024);
  if (!text) return std::nullopt;
  auto parsed = parse_config_text(*text);
  if (!parsed) return std::nullopt;
  ConfigMap map;
  // Items are taken in file order, so the last of several values for one key is the one kept.
  for (const auto& item : parsed->items)
    if (account_key_url(item.key)) map[item.key] = item.no_value ? std::string() : item.value;
  return map;
}

std::vector<std::string> accounts_overridden(std::string_view profile_name, const ConfigWrites& writes,
                                             const ConfigMap& now) {
  std::vector<std::string> out;
  for (const auto& w : writes) {
    if (w.op != ConfigWrite::Op::Set || !account_key_url(w.key)) continue;
    auto it = now.find(w.key);
    if (it == now.end() || it->second == w.value) continue;
    out.push_back("Profile \"" + std::string(trim(profile_name)) + "\" is active, but git uses " + w.key + " = " +
                  it->second + " from another file of yours, so pushes to that host do not sign in as " + w.value +
                  ": remove it there to let Velmora choose");
  }
  return out;
}

std::vector<GlobalAccount> global_accounts(const ConfigMap& map, const WrittenAccounts& written) {
  std::vector<GlobalAccount> out;
  for (const auto& [key, value] : map) {
    auto url = account_key_url(key);
    if (!url) continue;
    auto ours = written.find(key);
    out.push_back({*url, value, ours != written.end() && ours->second == value});
  }
  std::ranges::sort(out, {}, &GlobalAccount::url);
  return out;
}

}  // namespace velmora
