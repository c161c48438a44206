#include "cli/doctor.hpp"

#include <unistd.h>

#include <cerrno>
#include <map>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "cli/doctor_accounts.hpp"
#include "cli/doctor_keys.hpp"
#include "cli/doctor_rules.hpp"
#include "config_journal.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "own_hooks.hpp"
#include "profile_fields.hpp"
#include "storage.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The user's own files that make git use something else than the global file says.
void check_overrides(Checks& c, const GlobalConfig& global) {
  std::vector<FileKeys> by_file;
  for (const auto& o : overridden_settings(global, profile_keys())) add_file_key(by_file, o.file, o.key);
  auto file = global_config_file();
  std::string global_text = file ? home_relative(file->string()) : std::string("the global configuration");
  for (const auto& [from, keys, own] : by_file)
    c.add(CheckStatus::Fail, "overridden", nullptr,
          "git uses " + and_list(keys) + " from " + home_relative(from) + ", not what Velmora keeps in " + global_text +
              ": the active profile is not what commits are made as",
          override_fix(from, keys, "Velmora's settings"));
  for (const auto& o : identity_overrides(global))
    c.add(CheckStatus::Fail, "overridden", nullptr,
          "git uses " + o.key + " = " + o.value + " from " + home_relative(o.file) +
              ", which wins over the identity of every profile",
          "Remove " + o.key + " from " + home_relative(o.file));
}

// Fails with git's message when git cannot read the configuration: everything that looks
// inside it is then skipped, rather than listed a dozen times over.
bool check_global_config(Checks& c, const std::expected<GlobalConfig, std::string>& global, bool git_found) {
  if (global) {
    auto file = global_config_file();
    std::error_code ec;
    // First: every switch and every rule write fails while it holds, whatever else is wrong.
    if (auto read_only = global_config_read_only()) {
      c.read_only = true;
      c.add(CheckStatus::Fail, "global-config", nullptr,
            "The global git configuration " + *read_only +
                ", so another program manages it: Velmora can neither switch profiles nor write folder rules there",
            "Set the identity and the includeIf rules in the program that manages " +
                (file ? home_relative(file->string()) : std::string("it")) + ", or make it a file of your own");
    } else if (file && !fs::exists(*file, ec)) {
      c.add(CheckStatus::Warn, "global-config", nullptr, "There is no global git configuration yet",
            "Activate a profile: that writes one");
    } else {
      c.add(CheckStatus::Pass, "global-config", nullptr, "The global git configuration parses");
    }
    check_overrides(c, *global);
    return true;
  }
  if (!git_found) return false;  // said above
  std::string why = first_line(global.error());
  if (why.starts_with("fatal: ")) why.erase(0, 7);
  c.add(CheckStatus::Fail, "global-config", nullptr, "The global git configuration does not parse: " + why,
        "Fix the line git names, for example with: git config --global --edit");
  return false;
}

// What a killed activation left and this start could not finish.
void check_interrupted(Checks& c) {
  auto subject = interrupted_writes();
  if (!subject) return;
  std::string what = describe(*subject);
  what[0] = static_cast<char>(what[0] - 'a' + 'A');
  c.add(CheckStatus::Fail, "interrupted", nullptr, what + " could not be finished",
        subject->kind == JournalSubject::Kind::Activation
            ? "Activate the profile again: velmora use \"" + subject->profile + "\""
            : kRulesAdvice);
}

// Where nothing can be written no save holds: said before anyone edits a profile in vain.
// A folder that is missing and cannot be made is the profile list's failure, said there.
void check_data_folder(Checks& c) {
  auto dir = app_data_dir();
  if (!dir || ::access(dir->c_str(), W_OK) == 0) return;
  int err = errno;
  if (err == ENOENT) return;
  c.add(CheckStatus::Warn, "data-folder", nullptr,
        "The data folder " + dir->string() + " cannot be written (" + system_error_text(err) +
            "): profiles, settings and include files cannot be saved",
        "Make it writable for yourself: chmod u+w " + dir->string());
}

}  // namespace

std::vector<CheckResult> run_doctor() {
  Checks c;
  // The one reading of the global configuration, beside the list's.
  auto reading = start_global_config_read();
  auto profiles = load_profiles();
  auto global = finish_global_config_read(std::move(reading));
  bool git_found = check_git(c, profiles.value_or(std::vector<Profile>{}));
  check_ssh(c, profiles.value_or(std::vector<Profile>{}));
  bool readable = check_global_config(c, global, git_found);
  check_interrupted(c);
  check_data_folder(c);
  if (!profiles) {
    c.add(CheckStatus::Fail, "profiles", nullptr, profiles.error(),
          "Fix or move profiles.json: Velmora leaves a list it cannot read alone");
    return c.out;
  }
  auto path = profiles_path();
  c.add(CheckStatus::Pass, "profiles", nullptr,
        std::to_string(profiles->size()) + (profiles->size() == 1 ? " profile in " : " profiles in ") +
            (path ? path->string() : std::string("profiles.json")));
  // A list saved by an older version may hold what the store now refuses (a control
  // character in a name would reach every commit of its folders): said, with the fix.
  for (const auto& p : *profiles)
    if (auto refused = validate_plain_texts(p); !refused)
      c.add(CheckStatus::Fail, "profiles", &p, refused.error(), "Edit the profile and take the character out");
  check_keys(c, *profiles);
  if (readable) check_signing_programs(c, *profiles, global->map);
  check_folders(c, *profiles);
  if (readable) check_rules(c, *profiles, *global);
  if (readable) check_accounts(c, *profiles, *global);
  if (readable)
    for (const auto& b : guard_bypasses(*profiles, *global)) c.add(CheckStatus::Warn, "guard-bypassed", b.profile, b.message, b.advice);
  return c.out;
}

std::string_view status_word(CheckStatus s) {
  switch (s) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Warn: return "warn";
    case CheckStatus::Fail: return "fail";
  }
  return "";
}

OrderedJson to_json(const std::vector<CheckResult>& checks) {
  OrderedJson list = OrderedJson::array();
  std::map<CheckStatus, int> counts;
  for (const auto& r : checks) {
    ++counts[r.status];
    OrderedJson j = OrderedJson::object();
    j["status"] = status_word(r.status);
    j["check"] = r.check;
    j["profile"] = r.profile.empty() ? OrderedJson() : OrderedJson(r.profile);
    j["message"] = r.message;
    j["advice"] = r.advice.empty() ? OrderedJson() : OrderedJson(r.advice);
    list.push_back(std::move(j));
  }
  OrderedJson out = OrderedJson::object();
  out["checks"] = std::move(list);
  out["summary"] = {{"pass", counts[CheckStatus::Pass]}, {"warn", counts[CheckStatus::Warn]},
                    {"fail", counts[CheckStatus::Fail]}};
  return out;
}

}  // namespace velmora
