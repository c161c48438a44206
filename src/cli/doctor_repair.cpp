/*
 * Repairs by comparing two states: after finishing an interrupted write and clearing temporary
 * files, repair() lists the rules and include files, lets sync_rules write, and lists them again.
 * The lines in changed about rules and include files come from the difference, not from what
 * sync_rules meant to do. Without the writer lock, the data folder or the profile list it returns
 * early, with what was gathered up to then.
 */
#include "cli/doctor_repair.hpp"

#include <map>
#include <set>

#include "base/atomic_write.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"
#include "cli/doctor_rules.hpp"
#include "config_journal.hpp"
#include "git.hpp"
#include "rules.hpp"
#include "storage.hpp"
#include "writer_lock.hpp"

namespace velmora {

namespace fs = std::filesystem;

Repair repair() {
  Repair r;
  // Three outcomes: an error, an empty value when nothing was left to finish, or a description of
  // what was finished. An error is noted, but the repair goes on.
  if (auto finished = finish_interrupted_writes(); !finished) {
    r.failed.push_back(finished.error());
  } else if (*finished) {
    r.changed.push_back("Finished " + describe(**finished));
  }
  // Held in a local until the function returns, so that both listings and the writing between them
  // happen under the same lock.
  auto lock = acquire_writer_lock();
  if (!lock) {
    r.failed.push_back(lock.error());
    return r;
  }
  auto data = data_dir();
  if (!data) {
    r.failed.push_back(data.error());
    return r;
  }
  if (size_t n = remove_stale_temporary_files(*data))
    r.changed.push_back("Removed " + std::to_string(n) + (n == 1 ? " temporary file" : " temporary files") +
                        " of writes cut short");
  auto profiles = load_profiles();
  if (!profiles) {
    r.failed.push_back(profiles.error() + " (Velmora leaves a list it cannot read alone)");
    return r;
  }
  fs::path includes = *data / "includes";
  std::string includes_text = rule_path_text(includes);
  // The rules as listed, and whether anything is set below them.
  auto rules_now = [&]() -> std::pair<RulePairs, bool> {
    auto global = read_global_config();
    // A configuration that cannot be read counts as one without rules and with nothing below them.
    if (!global) return {};
    return {existing_rules(global->entries, includes_text), !keys_after_rules(global->entries, includes_text).empty()};
  };
  auto files_now = [&] {
    std::map<std::string, std::string> files;
    // With ec a missing folder gives an empty map instead of an exception. A file that cannot be
    // read is listed with empty text, so it still counts as there.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(includes, ec))
      if (e.path().extension() == ".gitconfig" && !e.path().filename().string().starts_with('.'))
        files[e.path().filename().string()] = read_file_bounded(e.path(), 1 << 20).value_or("");
    return files;
  };
  auto [rules_before, below_before] = rules_now();
  auto files_before = files_now();
  auto report = sync_rules(*profiles);
  auto [rules_after, below_after] = rules_now();
  auto files_after = files_now();

  std::map<std::string, std::string> owner;  // include file name -> profile name
  for (const auto& p : *profiles) owner[include_file(p)] = std::string(trim(p.name));
  auto whose = [&](const std::string& value) {
    auto it = owner.find(fs::path(value).filename().string());
    return it == owner.end() ? std::string() : " (profile \"" + it->second + "\")";
  };
  // Multisets forget the order but keep the copies: the loops below see what was added, removed or
  // doubled, and a mere change of order is left to the comparison of the lists themselves.
  std::multiset<std::pair<std::string, std::string>> set_before(rules_before.begin(), rules_before.end()),
      set_after(rules_after.begin(), rules_after.end());
  for (const auto& rule : set_before)
    if (!set_after.contains(rule)) r.changed.push_back("Removed the " + rule_name(rule.first) + whose(rule.second));
  // upper_bound jumps over equal entries, so each distinct rule is looked at once: three copies
  // before and one after give one line. Rules with no copy left were reported by the loop above.
  for (auto it = set_before.begin(); it != set_before.end(); it = set_before.upper_bound(*it))
    if (size_t now = set_after.count(*it); now > 0 && now < set_before.count(*it))
      r.changed.push_back("Removed the second copy of the " + rule_name(it->first));
  for (const auto& rule : set_after)
    if (!set_before.contains(rule)) r.changed.push_back("Wrote the " + rule_name(rule.first) + whose(rule.second));
  // With equal multisets the loops above have reported nothing, so this is the one line for a
  // changed order or for settings that no longer stand below the rules.
  if (set_before == set_after && !set_after.empty() && (rules_before != rules_after || (below_before && !below_after)))
    r.changed.push_back("Put the folder rules back in order, below every other setting");
  // The text is compared, so a file written again with the same content is not reported as a
  // change.
  for (const auto& [name, text] : files_after) {
    auto before = files_before.find(name);
    if (before == files_before.end() || before->second != text)
      r.changed.push_back("Wrote the include file " + (includes / name).string() + whose(name));
  }
  for (const auto& [name, text] : files_before)
    if (!files_after.contains(name)) r.changed.push_back("Removed the include file " + (includes / name).string());
  r.failed.insert(r.failed.end(), report.broken.begin(), report.broken.end());
  return r;
}

}  // namespace velmora
