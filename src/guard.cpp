#include "guard.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <vector>

#include "claim.hpp"
#include "git.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "guard_install.hpp"
#include "own_hooks.hpp"
#include "rules.hpp"
#include "shell_env.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// One value as git resolves it, and where it came from.
struct Resolved {
  std::string value;
  std::string key;                    // the configuration key, or the variable's name
  const OriginEntry* from = nullptr;  // nothing: the environment or nowhere
  bool from_environment = false;
};

const OriginEntry* last_of(const std::vector<OriginEntry>& entries, std::string_view key) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->key == key) return &*it;
  return nullptr;
}

// git's order: its own variable, the specific key, user.*, then (for an address) EMAIL.
// `git commit` hands its hooks the author in GIT_AUTHOR_* whatever set it: a variable that
// says what the configuration says is the configuration's.
Resolved resolve(const std::vector<OriginEntry>& entries, const char* variable, const char* specific, const char* general,
                 const char* fallback) {
  Resolved configured;
  for (const char* key : {specific, general})
    if (const OriginEntry* e = last_of(entries, key)) {
      configured = {e->value, key, e, false};
      break;
    }
  if (const char* v = std::getenv(variable); v && (!configured.from || configured.value != v))
    return {v, variable, nullptr, true};
  if (configured.from) return configured;
  if (fallback)
    if (const char* v = std::getenv(fallback)) return {v, fallback, nullptr, true};
  return {};
}

// A key only the configuration sets.
Resolved setting(const std::vector<OriginEntry>& entries, const char* key) {
  if (const OriginEntry* e = last_of(entries, key)) return {e->value, key, e, false};
  return {"", key, nullptr, false};
}

std::string ident(const std::string& name, const std::string& email) { return name + " <" + email + ">"; }

// Where a value came from, and how to stop it coming from there. `global_fix`: what to do
// about a value of the global configuration itself; none where a rule was read, as git
// then read that value after the rule.
std::optional<Profile> profile_by(const std::function<bool(const Profile&)>& test);
std::string quoted(const Profile& p);

std::pair<std::string, std::string> source_and_fix(const Resolved& r, const std::string& global_fix) {
  if (r.from_environment) return {"the environment variable " + r.key, "unset " + r.key};
  if (!r.from) return {"nowhere", "set it in the profile"};
  if (r.from->origin.starts_with("command line:")) {
    if (shell_env_sets(r.key)) {
      auto env = shell_env();
      auto owner = profile_by([&](const Profile& p) { return p.id == env->profile_id; });
      return {"velmora env" + (owner ? " of " + quoted(*owner) : std::string()) + " in this shell",
              "velmora env --unset (eval \"$(velmora env --unset)\")"};
    }
    return {"a -c option on the git command line", "leave out -c " + r.key + "=…"};
  }
  std::string file = origin_file(*r.from);
  // git names the repository's own files relative to it.
  if (!file.empty() && !file.starts_with('/'))
    return {"this repository's own configuration (" + file + ")", "git config --unset " + r.key};
  auto global = global_config_file();
  std::error_code e1, e2;
  if (global && fs::weakly_canonical(file, e1) == fs::weakly_canonical(*global, e2)) {
    if (!global_fix.empty()) return {"the global configuration (" + file + ")", global_fix};
    return {"the global configuration (" + file + "), below the folder rules",
            "velmora doctor says which setting to move above the includeIf sections"};
  }
  return {file.empty() ? r.from->origin : file, "remove " + r.key + " from " + (file.empty() ? r.from->origin : file)};
}

// What one git run says about a commit made here.
struct Reading {
  std::vector<OriginEntry> entries;
  std::string rule_file;  // the last of the rules' include files git read: the rule that wins
  std::string pinned;     // the id `velmora pin` left in the repository's own configuration
};

std::expected<Reading, std::string> read_here() {
  auto r = run_process({"git", "config", "--show-origin", "--null", "--get-regexp",
                        R"(^((user|author|committer)\.(name|email)|velmora\.pin|commit\.gpgsign|)"
                        R"(user\.signingkey|gpg\.format|core\.hookspath)$)"});
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  // 1: nothing set anywhere; git will refuse the commit itself.
  if (r->exit_code != 0 && r->exit_code != 1) return std::unexpected(std::string(trim(r->err)));
  Reading here{parse_origin_entries(r->out), {}, {}};
  auto data = app_data_dir();
  std::string prefix = data ? rule_path_text(*data / "includes") + "/" : std::string("\n");
  for (const auto& e : here.entries) {
    if (origin_file(e).starts_with(prefix)) here.rule_file = origin_file(e);
    if (e.key == "velmora.pin") here.pinned = e.value;
  }
  return here;
}

std::optional<Profile> profile_by(const std::function<bool(const Profile&)>& test) {
  auto profiles = load_profiles();
  if (!profiles) return std::nullopt;
  for (const auto& p : *profiles)
    if (test(p)) return p;
  return std::nullopt;
}

// The folder as the user reached it: the shell's PWD when it names this folder.
fs::path logical_cwd() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (const char* pwd = std::getenv("PWD"); pwd && *pwd == '/' && fs::equivalent(pwd, cwd, ec)) return pwd;
  return cwd;
}

std::optional<RepositoryPlace> place_here() {
  std::vector<std::string> args{"git"};
  args.insert(args.end(), std::begin(kPlaceArgs), std::end(kPlaceArgs));
  auto r = run_process(args);
  if (!r || r->exit_code != 0) return std::nullopt;
  return parse_place(r->out, logical_cwd());
}

// Whom a commit here must be made as, and why.
struct Want {
  std::string name, email;
  std::optional<Signing> signing;  // nothing: signing is not compared
  std::string profile;             // "profile \"Work\""
  std::string subject;             // what gives the repository that profile, with its identity
  std::string global_fix;          // see source_and_fix
};

ConfigEntries entries_of(const std::vector<OriginEntry>& entries, const std::string& file) {
  ConfigEntries out;
  for (const auto& e : entries)
    if (e.origin == "file:" + file) out.emplace_back(e.key, e.no_value ? std::string("true") : e.value);
  return out;
}

std::string value_of(const ConfigEntries& entries, std::string_view key) {
  std::string out;
  for (const auto& [k, v] : entries)
    if (k == key) out = v;
  return out;
}

Want want_of(const ConfigEntries& entries) {
  return {.name = value_of(entries, "user.name"), .email = value_of(entries, "user.email"), .signing = signing_of(entries)};
}

std::string quoted(const Profile& p) { return "profile \"" + std::string(trim(p.name)) + "\""; }

// Where no rule of Velmora's was read: a working tree in a profile's folder is that
// profile's all the same. Only here, off the common path, the list; and a second git run
// only where the current folder lies in a profile's folder, as the top of its working tree
// can lie in one only then.
std::optional<Want> claimed_here() {
  auto profiles = load_profiles();
  if (!profiles || !folder_claim(*profiles, logical_cwd())) return std::nullopt;
  auto place = place_here();
  if (!place || !place->top) return std::nullopt;
  auto claim = folder_claim(*profiles, *place->top);
  if (!claim) return std::nullopt;
  RuleMiss miss = why_no_rule(*claim, place->common_dir);
  Want w = want_of(include_entries(*claim->profile).entries);
  w.profile = quoted(*claim->profile);
  w.subject = "its working tree lies in the folder " + claim->folder + " of " + w.profile + " (" + ident(w.name, w.email) +
              "), " + (miss.stale ? "whose rule did not match: " : "whose rule git does not apply here: ") + miss.why;
  w.global_fix = miss.fix;
  return w;
}

std::string strict_refusal() {
  std::error_code ec;
  return "velmora guard: no Velmora rule covers this repository (" + fs::current_path(ec).string() +
         "), and the guard is strict\n"
         "  Fix: add its folder or one of its remote addresses to a profile, or pin it (velmora pin)\n"
         "  (git commit --no-verify skips this check)";
}

// How the signing git will do breaks the profile's, if it does.
struct SigningFault {
  Signing got;
  SigningMatch match;
  Resolved blame;  // the setting that makes the difference
};

std::optional<SigningFault> signing_fault(const std::vector<OriginEntry>& entries, const Want& want) {
  if (!want.signing) return std::nullopt;
  const OriginEntry* on = last_of(entries, "commit.gpgsign");
  SigningFault f{.got = {.on = on && git_true(on->value, on->no_value), .key = setting(entries, "user.signingkey").value}};
  if (const OriginEntry* format = last_of(entries, "gpg.format")) f.got.format = format->value;
  f.match = compare_signing(f.got, *want.signing);
  if (f.match == SigningMatch::SignsAnyway) f.blame = setting(entries, "commit.gpgsign");
  else if (f.match == SigningMatch::OtherKey)
    f.blame = setting(entries, to_lower_utf8(f.got.format) == to_lower_utf8(want.signing->format) ? "user.signingkey"
                                                                                                     : "gpg.format");
  else return std::nullopt;  // an unsigned commit is nobody else's
  return f;
}

GuardVerdict judge(const Reading& here, bool strict) {
  const auto& entries = here.entries;
  Want want;
  if (!here.rule_file.empty()) {
    want = want_of(entries_of(entries, here.rule_file));
  } else if (!here.pinned.empty()) {
    // A pinned repository: only now, as it is rare, the list.
    auto pinned = profile_by([&](const Profile& p) { return p.id == here.pinned; });
    if (!pinned) return {};  // pinned to a profile since deleted: nothing to hold it to
    want = want_of(include_entries(*pinned).entries);
    want.profile = quoted(*pinned) + " (velmora pin)";
    want.global_fix = "pin it again: velmora unpin, then velmora pin " + shell_word(trim(pinned->name));
  } else if (auto claimed = claimed_here()) {
    want = std::move(*claimed);
  } else {
    return strict ? GuardVerdict{false, strict_refusal()} : GuardVerdict{};
  }
  // A value pin wrote, where a rule now covers the repository.
  auto fix_for = [&](const Resolved& r) {
    auto [source, fix] = source_and_fix(r, want.global_fix);
    if (!here.pinned.empty() && r.from && !origin_file(*r.from).starts_with('/')) fix = "velmora unpin";
    return source + ". Fix: " + fix;
  };

  struct Field {
    const char* what;
    Resolved got;
    const std::string& want;
  } fields[] = {
      {"author's name", resolve(entries, "GIT_AUTHOR_NAME", "author.name", "user.name", nullptr), want.name},
      {"author's e-mail", resolve(entries, "GIT_AUTHOR_EMAIL", "author.email", "user.email", "EMAIL"), want.email},
      {"committer's name", resolve(entries, "GIT_COMMITTER_NAME", "committer.name", "user.name", nullptr), want.name},
      {"committer's e-mail", resolve(entries, "GIT_COMMITTER_EMAIL", "committer.email", "user.email", "EMAIL"),
       want.email},
  };
  // One line per source: the author's and the committer's e-mail usually share theirs.
  std::vector<std::pair<std::string, std::string>> reasons;  // (what, "comes from … Fix: …")
  for (const auto& f : fields) {
    if (f.got.value == f.want) continue;
    std::string tail = fix_for(f.got);
    auto same = std::ranges::find_if(reasons, [&](const auto& r) { return r.second == tail; });
    if (same == reasons.end()) reasons.emplace_back(f.what, tail);
    else same->first += std::string(" and ") + f.what;
  }
  auto signing = signing_fault(entries, want);
  if (reasons.empty() && !signing) return {};

  // Only now, on the way to a refusal: the profile's name.
  if (want.profile.empty()) {
    std::string file = fs::path(here.rule_file).filename().string();
    auto owner = profile_by([&](const Profile& p) { return include_file(p) == file; });
    want.profile = owner ? quoted(*owner) : "the profile of " + here.rule_file;
  }
  if (want.subject.empty())
    want.subject = "Velmora's rules give this repository " + want.profile + ": " + ident(want.name, want.email);
  std::string author = ident(fields[0].got.value, fields[1].got.value);
  std::string committer = ident(fields[2].got.value, fields[3].got.value);
  std::string message = "velmora guard: this commit would be ";
  if (!reasons.empty())
    message += "made as " + author + (committer != author ? " (committed by " + committer + ")" : "");
  else
    message += "signed with " + signing_key_text(signing->got);
  message += ", but " + want.subject + "\n";
  for (const auto& [what, tail] : reasons)
    message += "  The " + what + (what.find(" and ") == std::string::npos ? " comes from " : " come from ") + tail + "\n";
  if (signing) {
    std::string does = signing->match == SigningMatch::SignsAnyway ? " does not sign"
                                                                   : " signs with " + signing_key_text(*want.signing);
    std::string says = want.profile + does + ": " + signing->blame.key + " comes from " + fix_for(signing->blame);
    if (reasons.empty()) says[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(says[0])));
    else says = "It would also be signed with " + signing_key_text(signing->got) + ", and " + says;
    message += "  " + says + "\n";
  }
  message += "  (git commit --no-verify skips this check)";
  return {false, message};
}

// Said whatever the verdict: the guard is installed, but this repository's own hooks folder
// (or a -c option) keeps git from running it here.
std::string hooks_note(const std::vector<OriginEntry>& entries) {
  const OriginEntry* last = last_of(entries, "core.hookspath");
  if (!last) return {};
  auto is_ours = [](const OriginEntry& e) { return e.key == "core.hookspath" && is_guard_hooks_path(e.value); };
  if (is_ours(*last) || std::ranges::none_of(entries, is_ours)) return {};
  auto state = guard_state();
  if (!state || !state->installed) return {};
  auto place = place_here();
  OwnHooks own = own_hooks(place && place->top ? *place->top : logical_cwd(), last->value);
  if (own.calls_guard) return {};
  GuardBypass said = describe(own, *state);
  said.message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said.message[0])));
  return "velmora guard: " + said.message + "\n  " + said.advice;
}

}  // namespace

GuardVerdict check_commit(bool strict) {
  auto here = read_here();
  if (!here) return {false, "velmora guard: " + here.error()};
  GuardVerdict verdict = judge(*here, strict);
  verdict.note = hooks_note(here->entries);
  return verdict;
}

std::expected<IdentityHere, std::string> identity_here() {
  auto here = read_here();
  if (!here) return std::unexpected(here.error());
  IdentityHere id;
  Resolved name = resolve(here->entries, "GIT_AUTHOR_NAME", "author.name", "user.name", nullptr);
  Resolved email = resolve(here->entries, "GIT_AUTHOR_EMAIL", "author.email", "user.email", "EMAIL");
  id.name = name.value;
  id.email = email.value;
  std::string file = email.from ? origin_file(*email.from) : std::string();
  std::optional<Profile> owner;
  if (email.from_environment) {
    id.source = "environment";
  } else if (!email.from) {
    id.source = "unset";
  } else if (!here->rule_file.empty() && file == here->rule_file) {
    id.source = "rule";
    std::string name_of_file = fs::path(file).filename().string();
    owner = profile_by([&](const Profile& p) { return include_file(p) == name_of_file; });
  } else if (email.from->origin.starts_with("command line:")) {
    id.source = shell_env_sets("user.email") ? "env" : "command line";
  } else if (!file.empty() && !file.starts_with('/')) {
    id.source = here->pinned.empty() ? "repository" : "pinned";
    if (!here->pinned.empty()) owner = profile_by([&](const Profile& p) { return p.id == here->pinned; });
  } else {
    id.source = "global";
  }
  // Elsewhere the profile is the one with this name and address.
  if (!owner && id.source != "unset")
    owner = profile_by([&](const Profile& p) { return trim(p.name) == id.name && trim(p.email) == id.email; });
  if (owner) id.profile = trim(owner->name);
  return id;
}

}  // namespace velmora
