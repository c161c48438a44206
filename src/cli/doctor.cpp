#include "cli/doctor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "base/atomic_write.hpp"
#include "config_journal.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "guard.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "rules.hpp"
#include "rules_plan.hpp"
#include "ssh_agent.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"
#include "writer_lock.hpp"
#include "base/read_file.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRulesAdvice =
    "Start Velmora, or save the profile list in its window: both write the folder rules again from the profile list";

struct Checks {
  std::vector<CheckResult> out;
  // Advice that writes the global configuration cannot work while it is read-only: said
  // once, first, and left out of the checks after it.
  bool read_only = false;
  std::string rules_advice() const { return read_only ? "" : kRulesAdvice; }
  void add(CheckStatus s, std::string check, const Profile* p, std::string message, std::string advice = "") {
    out.push_back({s, std::move(check), p ? p->id : "", std::move(message), std::move(advice)});
  }
};

std::string quoted(const Profile& p) { return "Profile \"" + std::string(trim(p.name)) + "\""; }

std::string first_line(std::string_view text) {
  text = trim(text);
  return std::string(text.substr(0, text.find('\n')));
}

std::string octal_mode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// {major, minor} of "git version 2.39.5".
std::pair<int, int> git_version(std::string_view text) {
  int major = 0, minor = 0;
  std::sscanf(std::string(text).c_str(), "git version %d.%d", &major, &minor);
  return {major, minor};
}

// False when there is no git to run.
bool check_git(Checks& c, const std::vector<Profile>& profiles) {
  auto r = run_process({"git", "--version"});
  if (!r) {
    c.add(CheckStatus::Fail, "git", nullptr, "git was not found on PATH",
          "Install git (on Debian and Ubuntu: sudo apt install git)");
    return false;
  }
  if (r->exit_code != 0) {
    // git reads the global configuration before anything, even for its version: the line
    // about the configuration says what is wrong.
    c.add(CheckStatus::Warn, "git", nullptr, "git is there but would not tell its version: " + first_line(r->err));
    return true;
  }
  std::string version = first_line(r->out);
  auto [major, minor] = git_version(version);
  bool remotes = std::ranges::any_of(profiles, [](const Profile& p) { return p.remotes && !p.remotes->empty(); });
  if (major < 2 || (major == 2 && minor < 30))
    c.add(CheckStatus::Fail, "git", nullptr, version + " is too old: Velmora needs git 2.30 or later",
          "Install a newer git");
  else if (remotes && major == 2 && minor < 36)
    c.add(CheckStatus::Fail, "git", nullptr,
          version + " cannot evaluate rules by remote address: they need git 2.36 or later",
          "Install a newer git, or remove the remote addresses from the profiles");
  else
    c.add(CheckStatus::Pass, "git", nullptr, version);
  return true;
}

void check_ssh(Checks& c, const std::vector<Profile>& profiles) {
  auto r = run_process({"ssh", "-V"});
  if (r && r->exit_code == 0) {
    std::string line = first_line(r->err.empty() ? r->out : r->err);
    c.add(CheckStatus::Pass, "ssh", nullptr, "ssh " + line.substr(0, line.find(',')));
    return;
  }
  bool needed = std::ranges::any_of(profiles, [](const Profile& p) { return !trim(p.ssh_key.value_or("")).empty(); });
  c.add(needed ? CheckStatus::Fail : CheckStatus::Warn, "ssh", nullptr,
        needed ? "ssh was not found on PATH, and profiles use SSH keys" : "ssh was not found on PATH",
        "Install OpenSSH's client (on Debian and Ubuntu: sudo apt install openssh-client)");
}

// The user's own files that make git use something else than the global file says.
void check_overrides(Checks& c, const GlobalConfig& global) {
  std::vector<std::pair<std::string, std::vector<std::string>>> by_file;
  for (const auto& o : overridden_settings(global, profile_keys())) {
    auto it = std::ranges::find_if(by_file, [&](const auto& f) { return f.first == o.file; });
    if (it == by_file.end()) by_file.push_back({o.file, {o.key}});
    else it->second.push_back(o.key);
  }
  auto file = global_config_file();
  std::string global_text = file ? home_relative(file->string()) : std::string("the global configuration");
  for (const auto& [from, keys] : by_file)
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
            : "Start Velmora, or save the profile list in its window: both write the folder rules again");
}

// A private key: there, readable, and closed to everybody else (ssh refuses it otherwise).
void check_private_key(Checks& c, const Profile& p, const char* check, const std::string& what, const fs::path& key) {
  struct stat st {};
  if (::stat(key.c_str(), &st) != 0) {
    // The folder rules are written without the key then: who commits is right, how it
    // pushes is not.
    bool folders = std::string_view(check) == "ssh-key" && p.directories && !p.directories->empty();
    std::string meaning = folders ? "; its folders still commit as \"" + std::string(trim(p.name)) +
                                        "\", but pushes from them use your default SSH keys"
                                  : "";
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + what + " " + key.string() + " does not exist" + meaning,
          "Point the profile at the key file, or create it with ssh-keygen");
  } else if (!S_ISREG(st.st_mode)) {
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + what + " " + key.string() + " is not a file",
          "Point the profile at the key file");
  } else if (::access(key.c_str(), R_OK) != 0) {
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + what + " " + key.string() + " cannot be read: " +
          system_error_text(errno), "Make it readable for yourself: chmod 600 " + key.string());
  } else if ((st.st_mode & 077) != 0) {
    c.add(CheckStatus::Fail, check, &p,
          quoted(p) + ": " + what + " " + key.string() + " is open to others (mode " + octal_mode(st.st_mode) +
              "); ssh refuses such keys",
          "chmod 600 " + key.string());
  } else {
    c.add(CheckStatus::Pass, check, &p, quoted(p) + ": " + what + " " + key.string() + " is private");
  }
}

// The agent is asked once a run, and only when a key lives there.
struct Agent {
  std::optional<std::expected<std::vector<SshPublicKey>, std::string>> answer;
  const std::expected<std::vector<SshPublicKey>, std::string>& keys() {
    if (!answer) answer = agent_keys();
    return *answer;
  }
};

// A key whose private half only the agent has: a "key::" key, or a public key file.
void check_in_agent(Checks& c, const Profile& p, const char* check, const std::string& subject,
                    const SshPublicKey& key, Agent& agent) {
  const auto& keys = agent.keys();
  if (!keys) {
    bool no_ssh_add = keys.error().starts_with("ssh-add could not be run");
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + subject + " is for the SSH agent, but " + keys.error(),
          no_ssh_add ? "Install OpenSSH's client (on Debian and Ubuntu: sudo apt install openssh-client)"
                     : "Start the SSH agent or the password manager that holds the key, and set SSH_AUTH_SOCK to "
                       "its socket in the session Velmora and git run in");
  } else if (holds_key(*keys, key)) {
    c.add(CheckStatus::Pass, check, &p, quoted(p) + ": " + subject + " is held by the SSH agent");
  } else {
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": the SSH agent does not hold " + subject,
          "Add the key to the agent (ssh-add PRIVATE_KEY_FILE), or unlock the password manager that holds it");
  }
}

// A public key file: no secret to guard, so only whether the agent holds its key.
void check_public_key_file(Checks& c, const Profile& p, const char* check, const std::string& what,
                           const fs::path& file, Agent& agent) {
  auto key = read_public_key_file(file);
  if (!key)
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + what + " " + file.string() + " " + key.error(),
          "Point the profile at your SSH public key (a .pub file)");
  else
    check_in_agent(c, p, check, what + " " + file.string(), *key, agent);
}

void check_keys(Checks& c, const Profile& p, Agent& agent) {
  std::string ssh_key(trim(p.ssh_key.value_or("")));
  if (!ssh_key.empty()) {
    // A .pub file given to ssh (-i with IdentitiesOnly) picks the agent's key of that name.
    fs::path key = expand_user_path(ssh_key);
    struct stat st {};
    if (key.extension() == ".pub" && ::stat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      check_public_key_file(c, p, "ssh-key", "SSH key", key, agent);
    else
      check_private_key(c, p, "ssh-key", "SSH key", key);
  }

  std::string mode(trim(p.signing_mode.value_or("")));
  std::string signing(trim(p.signing_key.value_or("")));
  if (mode != "ssh" || signing.empty()) return;
  if (is_literal_signing_key(signing)) {
    auto key = parse_ssh_public_key(signing.substr(5));
    if (!key) {
      c.add(CheckStatus::Fail, "signing-key", &p, quoted(p) + ": its key:: signing key is not valid: " + key.error(),
            "Copy the key again from ssh-add -L, with key:: before it");
      return;
    }
    std::string shown = key_fingerprint(*key);
    std::string subject = "signing key " + key->type + " " + (shown.empty() ? key->blob : shown) +
                          (key->comment.empty() ? "" : " (" + key->comment + ")");
    return check_in_agent(c, p, "signing-key", subject, *key, agent);
  }
  // "ssh" signing names the public key; its private half, when it sits beside it, must be
  // as closed as any private key. A public key may be read by anyone.
  fs::path key = expand_user_path(signing);
  if (key.extension() != ".pub") return check_private_key(c, p, "signing-key", "signing key", key);
  if (::access(key.c_str(), R_OK) != 0) {
    c.add(CheckStatus::Fail, "signing-key", &p,
          quoted(p) + ": signing key " + key.string() + " " +
              (errno == ENOENT ? "does not exist" : "cannot be read: " + system_error_text(errno)),
          "Point the profile at your SSH public key (a .pub file)");
    return;
  }
  fs::path private_half = fs::path(key).replace_extension();
  std::error_code ec;
  if (fs::exists(private_half, ec)) check_private_key(c, p, "signing-key", "signing key", private_half);
  else check_public_key_file(c, p, "signing-key", "signing key", key, agent);
}

void check_signing_programs(Checks& c, const std::vector<Profile>& profiles, const ConfigMap& global) {
  std::set<std::string> seen;
  for (const auto& p : profiles) {
    std::string mode(trim(p.signing_mode.value_or("")));
    if (mode != "gpg" && mode != "ssh") continue;
    // A profile's own program is what its activation writes: git's setting is not its concern.
    if (std::string own(trim(p.signing_program.value_or(""))); !own.empty()) {
      std::string program = expand_user_path(own);
      if (auto found = find_program(program))
        c.add(CheckStatus::Pass, "signing-program", &p,
              quoted(p) + ": its signing program " + found->string() + " is there");
      else
        c.add(CheckStatus::Fail, "signing-program", &p,
              quoted(p) + ": its signing program " + own + " was not found" +
                  (own.find('/') == std::string::npos ? " on PATH" : " or cannot be run"),
              "Install it, or point the profile's signing program at it (velmora edit \"" +
                  std::string(trim(p.name)) + "\" --signing-program PATH)");
      continue;
    }
    if (!seen.insert(mode).second) continue;
    const char* key = mode == "gpg" ? "gpg.program" : "gpg.ssh.program";
    std::string configured = map_get(global, key);
    std::string program = configured.empty() ? (mode == "gpg" ? "gpg" : "ssh-keygen") : configured;
    if (auto found = find_program(program)) {
      c.add(CheckStatus::Pass, "signing-program", nullptr,
            "Signing with " + mode + ": " + found->string() + " is there");
    } else if (!configured.empty()) {
      // Installing anything would not help: git runs what the setting names.
      c.add(CheckStatus::Fail, "signing-program", &p,
            "Signing with " + mode + ": " + key + " names " + configured + ", which was not found, and " + quoted(p) +
                " signs with " + mode,
            "Point " + std::string(key) + " at the program (git config --global " + key +
                " PATH), or remove it to use the default: git config --global --unset " + key);
    } else {
      c.add(CheckStatus::Fail, "signing-program", &p,
            "Signing with " + mode + ": " + program + " was not found, and " + quoted(p) + " signs with " + mode,
            mode == "gpg" ? "Install GnuPG (on Debian and Ubuntu: sudo apt install gnupg)"
                          : "Install OpenSSH's client (on Debian and Ubuntu: sudo apt install openssh-client)");
    }
  }
}

void check_folders(Checks& c, const Profile& p) {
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

// What a rule is for, for messages: "folder rule for ~/work", "remote rule for git@…:acme/**".
std::string rule_folder(std::string_view key);
std::string rule_name(std::string_view key) {
  if (auto pattern = remote_rule_pattern(key)) return "remote rule for " + *pattern;
  return "folder rule for " + rule_folder(key);
}

// The folder in a rule's key, for messages.
std::string rule_folder(std::string_view key) {
  size_t colon = key.find(':');
  if (colon == std::string_view::npos || !key.ends_with("/.path")) return std::string(key);
  return std::string(key.substr(colon + 1, key.size() - colon - 1 - std::string_view("/.path").size()));
}

std::string quoted_name(std::string_view name) { return "\"" + std::string(trim(name)) + "\""; }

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
  for (const auto& rule : current) ++listed_times[seen_as(rule)];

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
    } else if (auto listed_file = run_process({"git", "config", "--file", e.file.string(), "--null", "--list"})) {
      // git lists the file's keys as it lists any: section and variable in lower case, and
      // grouped by section (a key written later into an earlier section is listed there).
      RulePairs have = parse_config_entries(listed_file->out), want;
      for (auto& [k, v] : have) k = ascii_lower(k);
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
    auto first = std::ranges::find_if(current, [&](const auto& r) { return seen_as(r) == rule; });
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
  std::vector<std::pair<std::string, std::vector<std::string>>> included;
  bool after_rules = false;
  const std::string prefix = includes_text + "/";
  for (const auto& e : global.read) {
    if (e.in_global_file) {
      after_rules = after_rules || (e.key.starts_with("includeif.") && e.value.starts_with(prefix));
      continue;
    }
    if (!after_rules || !include_keys.contains(e.key)) continue;
    std::string file = origin_file(e);
    auto it = std::ranges::find_if(included, [&](const auto& f) { return f.first == file; });
    if (it == included.end()) included.push_back({file, {e.key}});
    else if (std::ranges::find(it->second, e.key) == it->second.end()) it->second.push_back(e.key);
  }
  for (const auto& [file, keys] : included) {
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
  if (!profiles) {
    c.add(CheckStatus::Fail, "profiles", nullptr, profiles.error(),
          "Fix or move profiles.json: Velmora leaves a list it cannot read alone");
    return c.out;
  }
  auto path = profiles_path();
  c.add(CheckStatus::Pass, "profiles", nullptr,
        std::to_string(profiles->size()) + (profiles->size() == 1 ? " profile in " : " profiles in ") +
            (path ? path->string() : std::string("profiles.json")));
  Agent agent;
  for (const auto& p : *profiles) check_keys(c, p, agent);
  if (readable) check_signing_programs(c, *profiles, global->map);
  for (const auto& p : *profiles) check_folders(c, p);
  if (readable) check_rules(c, *profiles, *global);
  if (readable)
    for (const auto& b : guard_bypasses(*profiles, *global)) c.add(CheckStatus::Warn, "guard-bypassed", b.profile, b.message, b.advice);
  return c.out;
}

Repair repair() {
  Repair r;
  if (auto finished = finish_interrupted_writes(); !finished) {
    r.failed.push_back(finished.error());
  } else if (*finished) {
    r.changed.push_back("Finished " + describe(**finished));
  }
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
    if (!global) return {};
    return {existing_rules(global->entries, includes_text), !keys_after_rules(global->entries, includes_text).empty()};
  };
  auto files_now = [&] {
    std::map<std::string, std::string> files;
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
  std::multiset<std::pair<std::string, std::string>> set_before(rules_before.begin(), rules_before.end()),
      set_after(rules_after.begin(), rules_after.end());
  for (const auto& rule : set_before)
    if (!set_after.contains(rule)) r.changed.push_back("Removed the " + rule_name(rule.first) + whose(rule.second));
  for (auto it = set_before.begin(); it != set_before.end(); it = set_before.upper_bound(*it))
    if (size_t now = set_after.count(*it); now > 0 && now < set_before.count(*it))
      r.changed.push_back("Removed the second copy of the " + rule_name(it->first));
  for (const auto& rule : set_after)
    if (!set_before.contains(rule)) r.changed.push_back("Wrote the " + rule_name(rule.first) + whose(rule.second));
  if (set_before == set_after && !set_after.empty() && (rules_before != rules_after || (below_before && !below_after)))
    r.changed.push_back("Put the folder rules back in order, below every other setting");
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
