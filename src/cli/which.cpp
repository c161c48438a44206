#include "cli/which.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "accounts.hpp"
#include "git.hpp"
#include "identity.hpp"
#include "own_hooks.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "rules.hpp"
#include "shell_env.hpp"
#include "wildmatch.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// The identity and how commits are signed.
constexpr const char* kIdentityKeys =
    R"(^((user|author|committer)\.(name|email)|commit\.gpgsign|user\.signingkey|gpg\.format)$)";
// The same, with the remotes the remote rules are matched against and the hooks folder, in
// one run of git.
constexpr const char* kIdentityAndRemotes =
    R"(^((user|author|committer)\.(name|email)|commit\.gpgsign|user\.signingkey|gpg\.format|)"
    R"(remote\..*\.url|velmora\.pin|core\.hookspath|credential\..*\.username)$)";

struct ConfigValue {
  std::string scope, file, value;
};
// Every value in the order git read them, keys as git lists them, for the values of one file.
struct Listed {
  std::string file, key, value, scope;
};
// Keys as git lists them (lower case); the last value wins, as it does for git.
using Found = std::map<std::string, ConfigValue>;
// (remote name, url) in the order git lists them.
using Remotes = std::vector<std::pair<std::string, std::string>>;

// "--show-scope --show-origin --null" output: scope, origin, then key and value split at
// the first line feed, each ended by a NUL.
Found parse_scoped(std::string_view out, const fs::path& dir, Remotes& remotes, std::vector<Listed>& listed) {
  std::vector<std::string_view> parts = split_at(out, '\0');
  Found found;
  remotes.clear();
  for (size_t i = 0; i + 2 < parts.size(); i += 3) {
    std::string_view origin = parts[i + 1], entry = parts[i + 2];
    size_t lf = entry.find('\n');
    std::string key(entry.substr(0, lf));
    std::string value(lf == std::string_view::npos ? std::string_view() : entry.substr(lf + 1));
    if (lf == std::string_view::npos) value = "true";  // a key standing alone, as git reads a boolean
    std::string file;
    if (origin.starts_with("file:")) {
      fs::path p(std::string(origin.substr(5)));
      // A repository's own file is named relative to where git ran.
      file = (p.is_absolute() ? p : (dir / p).lexically_normal()).string();
    }
    if (key.starts_with("remote.") && key.ends_with(".url") && key.size() > 11) {
      remotes.emplace_back(key.substr(7, key.size() - 11), std::move(value));
      continue;
    }
    listed.push_back({file, ascii_lower(key), value, std::string(parts[i])});
    found[ascii_lower(key)] = {std::string(parts[i]), std::move(file), std::move(value)};
  }
  return found;
}

IdentitySource source_of(const ConfigValue& v, std::string_view includes_prefix) {
  IdentitySource s{.file = v.file};
  if (v.scope == "global") s.kind = rule_path_text(v.file).starts_with(includes_prefix) ? "folder-rule" : "global";
  else if (v.scope == "local") s.kind = "repository";
  else if (v.scope == "worktree" || v.scope == "system" || v.scope == "command") s.kind = v.scope;
  else s.kind = v.scope.empty() ? "unset" : v.scope;
  return s;
}

// A key no environment variable of git's stands in for.
IdentityPart configured(const Found& found, std::string_view includes_prefix, const char* key) {
  if (auto it = found.find(key); it != found.end()) return {it->second.value, source_of(it->second, includes_prefix)};
  return {};
}

// git's order: its own environment variable, the specific key, user.*, then (for an
// address) EMAIL.
IdentityPart resolve(const Found& found, std::string_view includes_prefix, const char* variable,
                     const char* specific, const char* general, const char* fallback) {
  if (const char* v = std::getenv(variable)) return {v, {.kind = "environment", .variable = variable}};
  for (const char* key : {specific, general})
    if (auto it = found.find(key); it != found.end()) return {it->second.value, source_of(it->second, includes_prefix)};
  if (fallback)
    if (const char* v = std::getenv(fallback)) return {v, {.kind = "environment", .variable = fallback}};
  return {};
}

// A folder text as git compares it: "~/" is the home folder.
std::string comparable(std::string_view folder) { return rule_path_text(expand_user_path(folder)); }

bool under(std::string_view git_dir, std::string folder, bool fold_case) {
  if (!folder.ends_with('/')) folder += '/';
  std::string dir(git_dir);
  if (!dir.ends_with('/')) dir += '/';
  if (fold_case) return ascii_lower(dir).starts_with(ascii_lower(folder));
  return dir.starts_with(folder);
}

// A rule's include path as git reads it: "~/" is the home folder, and a relative path is
// relative to the file that holds the rule.
std::string include_target(std::string_view path, const std::string& from_file) {
  if (path.starts_with("~/")) return expand_user_path(path);
  if (path.starts_with('/') || from_file.empty()) return std::string(path);
  return (fs::path(from_file).parent_path() / std::string(path)).lexically_normal().string();
}

// Outside a repository git evaluates no folder condition. For the explanation only: the
// files of the "gitdir" rules with a plain folder that a repository created here would fall
// under, in the order git would read them.
std::vector<std::string> would_include(const fs::path& git_dir) {
  auto r = run_process({"git", "config", "--global", "--show-origin", "--null", "--get-regexp", R"(^includeif\..*\.path$)"});
  if (!r) return {};
  std::vector<std::string> chosen;
  for (const auto& entry : parse_origin_entries(r->out)) {
    if (entry.no_value) continue;
    const auto& [origin, key, value] = std::tie(entry.origin, entry.key, entry.value);
    std::string_view cond = key;
    cond.remove_prefix(std::string_view("includeif.").size());
    if (!cond.ends_with(".path")) continue;
    cond.remove_suffix(5);
    bool fold = cond.starts_with("gitdir/i:");
    if (!fold && !cond.starts_with("gitdir:")) continue;
    std::string_view pattern = cond.substr(cond.find(':') + 1);
    // Globs and relative patterns are git's to judge; only plain folders are read here.
    if (!pattern.ends_with('/') || pattern.find_first_of("*?[") != std::string_view::npos) continue;
    if (!pattern.starts_with('/') && !pattern.starts_with("~/")) continue;
    std::string from = origin_file(entry);
    if (under(rule_path_text(git_dir), comparable(pattern), fold)) chosen.push_back(include_target(value, from));
  }
  return chosen;
}

const Profile* owner_of_include(const std::vector<Profile>& profiles, const fs::path& file) {
  auto it = std::ranges::find_if(profiles, [&](const Profile& p) { return include_file(p) == file.filename().string(); });
  return it == profiles.end() ? nullptr : &*it;
}

// The profile's folder that a repository with this git folder falls under: the longest.
std::string matched_folder(const Profile& profile, std::string_view git_dir) {
  std::string best;
  for (const auto& folder : profile.directories.value_or(std::vector<std::string>{})) {
    auto normalized = normalize_directory(folder);
    if (!normalized) continue;
    std::string text = rule_folder_text(*normalized);
    if (under(git_dir, comparable(text), true) && text.size() > best.size()) best = text;
  }
  return best;
}

// The profile's first remote pattern that one of the repository's remotes matches.
std::optional<RemoteMatch> matched_remote(const Profile& profile, const Remotes& remotes) {
  for (const auto& pattern : profile.remotes.value_or(std::vector<std::string>{})) {
    auto p = normalize_remote_pattern(pattern);
    if (!p) continue;
    for (const auto& [name, url] : remotes)
      if (remote_pattern_matches(*p, url)) return RemoteMatch{name, url, *p};
  }
  return std::nullopt;
}

}  // namespace

std::expected<WhichReport, std::string> explain_identity(const fs::path& asked) {
  std::error_code ec;
  fs::path dir = fs::absolute(asked, ec).lexically_normal();
  if (ec || !fs::exists(dir, ec)) return std::unexpected("No such folder: " + asked.string());
  if (!fs::is_directory(dir, ec)) return std::unexpected("Not a folder: " + asked.string());
  WhichReport report{.directory = dir};

  std::vector<std::string> place_args{"git", "-C", dir.string()};
  place_args.insert(place_args.end(), std::begin(kPlaceArgs), std::end(kPlaceArgs));
  auto rev = run_process(place_args);
  if (!rev) return std::unexpected("Failed to run git: " + rev.error());
  std::optional<RepositoryPlace> place;
  if (rev->exit_code == 0) {
    place = parse_place(rev->out, dir);
    report.git_dir = place ? place->git_dir.string() : std::string(trim(rev->out));
  } else if (rev->err.find("not a git repository") == std::string::npos) {
    // Not "outside": git refuses this repository (another owner's, a broken one) and says why.
    std::string why(trim(rev->err));
    return std::unexpected(why.empty() ? "git could not read the repository in " + dir.string() : why);
  }

  auto listed = run_process({"git", "-C", dir.string(), "config", "--show-scope", "--show-origin", "--null",
                             "--get-regexp", kIdentityAndRemotes});
  if (!listed) return std::unexpected("Failed to run git: " + listed.error());
  Remotes remotes;
  std::vector<Listed> values;
  Found found = parse_scoped(listed->out, dir, remotes, values);

  auto data = app_data_dir();
  std::string includes_prefix = data ? rule_path_text(*data / "includes") + "/" : std::string("\n");
  auto profiles = load_profiles().value_or(std::vector<Profile>{});

  // Where a new repository's git folder would be.
  fs::path git_dir = report.git_dir ? fs::path(*report.git_dir) : fs::weakly_canonical(dir, ec) / ".git";
  if (!report.git_dir) {
    // Read in git's order: a later include overrides an earlier one.
    for (const auto& file : would_include(git_dir))
      if (auto r = run_process({"git", "config", "--file", file, "--null", "--get-regexp", kIdentityKeys}))
        for (auto& [key, value] : parse_config_entries(r->out)) {
          values.push_back({file, ascii_lower(key), value, "global"});
          found[ascii_lower(key)] = {"global", file, std::move(value)};
        }
  }

  report.author_name = resolve(found, includes_prefix, "GIT_AUTHOR_NAME", "author.name", "user.name", nullptr);
  report.author_email = resolve(found, includes_prefix, "GIT_AUTHOR_EMAIL", "author.email", "user.email", "EMAIL");
  report.committer_name = resolve(found, includes_prefix, "GIT_COMMITTER_NAME", "committer.name", "user.name", nullptr);
  report.committer_email =
      resolve(found, includes_prefix, "GIT_COMMITTER_EMAIL", "committer.email", "user.email", "EMAIL");

  // Each value names the profile it is of. The global configuration's match counts only for
  // what the global file itself says, and only where it is that profile's value: an
  // address from the user's own include is nobody's because a name nearby is someone's.
  std::optional<const Profile*> global_match;
  auto global_file = global_config_file();
  auto same_file = [](const std::string& a, const fs::path& b) {
    std::error_code e1, e2;
    return fs::weakly_canonical(a, e1) == fs::weakly_canonical(b, e2);
  };
  enum class Of { Name, Email, Signing };
  auto own = [&](IdentityPart& part, Of of) {
    const IdentitySource& source = part.source;
    if (source.kind == "folder-rule") {
      if (const Profile* p = owner_of_include(profiles, source.file)) {
        part.profile = *p;
        // Remote rules come after every folder rule: when one of the profile's matches, it
        // is the one git read last.
        if (auto remote = matched_remote(*p, remotes)) {
          part.remote = std::move(*remote);
          for (const auto& other : profiles) {
            if (&other == p) continue;
            std::string folder = matched_folder(other, rule_path_text(git_dir));
            if (!folder.empty()) {
              part.outranked = "the folder rule of profile \"" + other.name + "\" (folder " + folder + ") matches too";
              break;
            }
          }
        } else {
          part.folder = matched_folder(*p, rule_path_text(git_dir));
        }
      }
    } else if (source.kind == "repository" && found.contains("velmora.pin")) {
      // `velmora pin` wrote it, for the profile it noted.
      std::string id = found.at("velmora.pin").value;
      auto it = std::ranges::find_if(profiles, [&](const Profile& p) { return p.id == id; });
      if (it != profiles.end()) {
        part.profile = *it;
        part.pinned = true;
      }
    } else if (auto env = shell_env(); source.kind == "command" && env) {
      // `velmora env` gave this shell the profile it notes.
      auto it = std::ranges::find_if(profiles, [&](const Profile& p) { return p.id == env->profile_id; });
      if (it != profiles.end()) part.profile = *it;
    } else if (of != Of::Signing && source.kind == "global" && global_file && same_file(source.file, *global_file)) {
      if (!global_match) global_match = find_active_profile(profiles, read_active_profile());
      const Profile* p = *global_match;
      if (p && std::string(trim(of == Of::Email ? p->email : p->name)) == part.value) part.profile = *p;
    }
  };
  own(report.author_name, Of::Name);
  own(report.author_email, Of::Email);
  own(report.committer_name, Of::Name);
  own(report.committer_email, Of::Email);
  for (const IdentityPart* part : {&report.author_email, &report.author_name}) {
    if (!part->profile) continue;
    report.profile = part->profile;
    report.folder = part->folder;
    report.remote = part->remote;
    break;
  }

  // Whose signing a commit here is held to. The rule's include file that git read last says
  // it itself; where no rule was read, what pin would write, the profile of a folder the
  // working tree lies in although no rule matched, or the global configuration's profile.
  std::string rule_file;
  for (const auto& v : values)
    if (rule_path_text(v.file).starts_with(includes_prefix)) rule_file = v.file;
  const Profile* held_to = nullptr;
  std::optional<Signing> wanted;
  if (!rule_file.empty()) {
    ConfigEntries entries;
    for (const auto& v : values)
      if (v.file == rule_file) entries.emplace_back(v.key, v.value);
    wanted = signing_of(entries);
    held_to = owner_of_include(profiles, rule_file);
    if (held_to) report.ruled = *held_to;
  } else {
    auto by_id = [&](const std::string& id) -> const Profile* {
      auto it = std::ranges::find_if(profiles, [&](const Profile& p) { return p.id == id; });
      return it == profiles.end() ? nullptr : &*it;
    };
    if (found.contains("velmora.pin")) {
      held_to = by_id(found.at("velmora.pin").value);
    } else if (place && place->top) {
      if (auto claim = folder_claim(profiles, *place->top)) {
        report.unmatched = UnmatchedFolder{*claim->profile, claim->folder, why_no_rule(*claim, place->common_dir)};
        held_to = claim->profile;
      }
    }
    if (held_to) report.ruled = *held_to;
    if (!held_to && report.profile) held_to = by_id(report.profile->id);
    if (held_to) wanted = signing_of(include_entries(*held_to).entries);
  }
  SigningReport& signing = report.signing;
  signing.setting = configured(found, includes_prefix, "commit.gpgsign");
  signing.key = configured(found, includes_prefix, "user.signingkey");
  signing.format = found.contains("gpg.format") ? found.at("gpg.format").value : "openpgp";
  signing.on = signing.setting.source.kind != "unset" && git_true(signing.setting.value);
  own(signing.setting, Of::Signing);
  own(signing.key, Of::Signing);
  if (held_to) signing.profile = *held_to;
  signing.wanted = wanted;
  if (wanted) signing.match = compare_signing({signing.on, signing.key.value, signing.format}, *wanted);

  // Who a push over HTTPS signs in as: the best-matching section, the last of equals.
  for (const auto& [name, url] : remotes) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) continue;
    PushAccount push{name, url, {}};
    if (std::string user = url_user(url); !user.empty()) {
      push.account = {user, {.kind = "address"}};
    } else {
      std::optional<size_t> best;
      for (const auto& v : values) {
        auto section = account_key_url(v.key);
        if (!section) continue;
        auto match = credential_url_match(*section, url);
        if (!match || (best && *match < *best)) continue;
        best = match;
        push.account = {v.value, source_of({v.scope, v.file, v.value}, includes_prefix)};
      }
      own(push.account, Of::Signing);
    }
    report.push_accounts.push_back(std::move(push));
  }

  // The repository's own hooks folder keeps the installed guard out.
  auto hooks = found.find("core.hookspath");
  if (hooks != found.end() && hooks->second.scope != "global" && place && place->top)
    if (auto state = guard_state(); state && state->installed)
      if (OwnHooks here = own_hooks(*place->top, hooks->second.value); !here.calls_guard) {
        report.guard_bypass = describe(here, *state);
        report.own_hooks = std::move(here);
      }
  return report;
}

}  // namespace velmora
