#include "cli/profile_verbs.hpp"

#include <pwd.h>

#include "accounts.hpp"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <ostream>

#include "activation.hpp"
#include "cli/cli_text.hpp"
#include "base/held_signals.hpp"
#include "base/paths.hpp"
#include "cli/preview.hpp"
#include "cli/records.hpp"
#include "base/process.hpp"
#include "rules.hpp"
#include "profile_fields.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find(',', start), text.size());
    if (auto item = trim(text.substr(start, end - start)); !item.empty()) out.emplace_back(item);
    start = end + 1;
  }
  return out;
}

// "github.com=ana-work"; without "=" the username is missing, for the store to say so.
Account account_from_text(std::string_view text) {
  auto eq = text.find('=');
  if (eq == std::string_view::npos) return {std::string(trim(text)), ""};
  return {std::string(trim(text.substr(0, eq))), std::string(trim(text.substr(eq + 1)))};
}

std::string accounts_text(const std::optional<std::vector<Account>>& accounts) {
  std::string out;
  for (const auto& a : accounts.value_or(std::vector<Account>{})) out += (out.empty() ? "" : ", ") + a.host + "=" + a.username;
  return out;
}

// A folder as typed in a shell: relative to the folder the command runs in, "~user/" that
// user's home; "~/" stays as the store keeps it. What is still wrong is the store's to say.
std::string folder_from_shell(std::string_view typed) {
  std::string text(trim(typed));
  if (text.empty() || text.starts_with('/') || text == "~" || text.starts_with("~/")) return text;
  if (text.starts_with('~')) {
    size_t slash = text.find('/');
    std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) return text;
    return std::string(pw->pw_dir) + (slash == std::string::npos ? "" : text.substr(slash));
  }
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  if (ec) return text;
  std::string folder = (here / text).lexically_normal().string();
  if (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();  // "." is the folder itself
  return folder;
}

void apply(Profile& p, const ProfileFields& given) {
  ProfileFields f = given;
  for (auto& folder : f.folders) folder = folder_from_shell(folder);
  if (f.name) p.name = *f.name;
  if (f.email) p.email = *f.email;
  // As the editor keeps them: no description is none, the git settings are kept as text.
  if (f.description) p.description = f.description->empty() ? std::nullopt : f.description;
  if (f.editor) p.editor = *f.editor;
  if (f.autocrlf) p.autocrlf = *f.autocrlf;
  if (f.default_branch) p.default_branch = *f.default_branch;
  if (f.push_default) p.push_default = *f.push_default;
  if (f.color_ui) p.color_ui = *f.color_ui;
  if (f.ssh_key) p.ssh_key = *f.ssh_key;
  if (f.signing_mode) p.signing_mode = *f.signing_mode;
  if (f.signing_key) p.signing_key = *f.signing_key;
  if (f.signing_program) p.signing_program = f.signing_program->empty() ? std::nullopt : f.signing_program;
  if (f.pull) p.pull_rebase = f.pull->empty() ? std::nullopt : std::optional<bool>(*f.pull == "rebase");
  // One it has already is no change: `edit Work --folder ~/work` again is not a clash with itself.
  auto merge = [](std::optional<std::vector<std::string>>& list, bool clear, const std::vector<std::string>& added,
                  auto same) {
    std::vector<std::string> out = clear ? std::vector<std::string>{} : list.value_or(std::vector<std::string>{});
    for (const auto& a : added)
      if (std::ranges::none_of(out, [&](const std::string& b) { return same(a, b); })) out.push_back(a);
    list = out.empty() ? std::nullopt : std::optional(out);
  };
  merge(p.directories, f.no_folder, f.folders, [](const std::string& a, const std::string& b) {
    auto x = normalize_directory(a), y = normalize_directory(b);
    return x && y && to_lower_utf8(*x) == to_lower_utf8(*y);
  });
  merge(p.remotes, f.no_remote, f.remotes, [](const std::string& a, const std::string& b) { return trim(a) == trim(b); });
  if (!f.no_account && f.accounts.empty()) return;
  std::vector<Account> accounts = f.no_account ? std::vector<Account>{} : p.accounts.value_or(std::vector<Account>{});
  for (const auto& text : f.accounts) {
    Account a = account_from_text(text);
    // Another username for a host it has replaces that one: one account per host.
    auto same = std::ranges::find_if(accounts, [&](const Account& b) { return same_account_host(b.host, a.host); });
    if (same != accounts.end()) *same = std::move(a);
    else accounts.push_back(std::move(a));
  }
  p.accounts = accounts.empty() ? std::nullopt : std::optional(std::move(accounts));
}

// --- the short form ------------------------------------------------------------------------

// One question: what it shows as the current value, and what an answer ("" to clear) sets.
struct Question {
  const char* label;
  std::string (*now)(const Profile&);
  void (*set)(ProfileFields&, const std::string&);
  bool required = false;
};

std::string text_of(const std::optional<std::string>& v) { return v.value_or(""); }

constexpr Question kName{"Name", [](const Profile& p) { return p.name; },
                         [](ProfileFields& f, const std::string& v) { f.name = v; }, true};
constexpr Question kEmail{"E-mail", [](const Profile& p) { return p.email; },
                          [](ProfileFields& f, const std::string& v) { f.email = v; }, true};
constexpr Question kBasic[] = {
    {"Description", [](const Profile& p) { return text_of(p.description); },
     [](ProfileFields& f, const std::string& v) { f.description = v; }},
    {"Editor (vim, nano, code, subl, notepad, notepad++ or any command; - for git's default)",
     [](const Profile& p) { return text_of(p.editor); }, [](ProfileFields& f, const std::string& v) { f.editor = v; }},
    {"SSH key file (- for none)", [](const Profile& p) { return text_of(p.ssh_key); },
     [](ProfileFields& f, const std::string& v) { f.ssh_key = v; }},
    {"Commit signing (off, gpg, ssh; - to leave git's setting)", [](const Profile& p) { return text_of(p.signing_mode); },
     [](ProfileFields& f, const std::string& v) { f.signing_mode = v; }},
};
constexpr Question kSigning[] = {
    {"Signing key", [](const Profile& p) { return text_of(p.signing_key); },
     [](ProfileFields& f, const std::string& v) { f.signing_key = v; }, true},
    {"Signing program (- for git's)", [](const Profile& p) { return text_of(p.signing_program); },
     [](ProfileFields& f, const std::string& v) { f.signing_program = v; }},
};
constexpr Question kFolders{"Folders, separated by commas (relative to this one)", [](const Profile& p) { return joined(p.directories); },
                            [](ProfileFields& f, const std::string& v) {
                              f.no_folder = true;
                              f.folders = split_list(v);
                            }};
constexpr Question kMore[] = {
    {"Pull (rebase, merge; - to leave git's setting)",
     [](const Profile& p) { return p.pull_rebase ? std::string(*p.pull_rebase ? "rebase" : "merge") : std::string(); },
     [](ProfileFields& f, const std::string& v) { f.pull = v; }},
    {"Line endings (true, false, input; - to leave git's setting)", [](const Profile& p) { return text_of(p.autocrlf); },
     [](ProfileFields& f, const std::string& v) { f.autocrlf = v; }},
    {"Default branch (- to leave git's setting)", [](const Profile& p) { return text_of(p.default_branch); },
     [](ProfileFields& f, const std::string& v) { f.default_branch = v; }},
    {"Push default (simple, current, upstream, matching, nothing; - for git's)",
     [](const Profile& p) { return text_of(p.push_default); }, [](ProfileFields& f, const std::string& v) { f.push_default = v; }},
    {"Colour (auto, always, never; - to leave git's setting)", [](const Profile& p) { return text_of(p.color_ui); },
     [](ProfileFields& f, const std::string& v) { f.color_ui = v; }},
    {"Remote addresses, separated by commas", [](const Profile& p) { return joined(p.remotes); },
     [](ProfileFields& f, const std::string& v) {
       f.no_remote = true;
       f.remotes = split_list(v);
     }},
    {"HTTPS accounts as host=username, separated by commas", [](const Profile& p) { return accounts_text(p.accounts); },
     [](ProfileFields& f, const std::string& v) {
       f.no_account = true;
       f.accounts = split_list(v);
     }},
};

// The form over the list as it would be saved: each answer is checked as it is given, by the
// store's own rules, and asked again when refused, so one typo costs one line.
struct Form {
  Terminal& t;
  std::vector<Profile> list;  // with the profile asked about at `at`
  size_t at;
  Profile original;
  ProfileFields fields;
  bool ended = false;

  Profile with(const ProfileFields& f) const {
    Profile p = original;
    apply(p, f);
    return p;
  }
  std::expected<void, std::string> list_check(const Profile& p) const {
    auto candidate = list;
    candidate[at] = p;
    // Signing turned on before its key is asked for: the key's question says what it needs.
    std::string mode = text_of(p.signing_mode);
    if ((mode == "gpg" || mode == "ssh") && trim(text_of(p.signing_key)).empty()) candidate[at].signing_key = "form";
    return check_profile_list(candidate);
  }
  // The answer's own field, alone on a profile that is otherwise valid: its rule speaks
  // before a rule of a field not asked yet.
  static std::expected<void, std::string> field_check(const Profile& p, const Question& q) {
    Profile probe{.id = "form", .name = "Form", .email = "form@example.invalid"};
    ProfileFields one;
    q.set(one, q.now(p));
    apply(probe, one);
    if (one.signing_key || one.signing_program) probe.signing_mode = p.signing_mode;
    if (one.signing_mode && (*one.signing_mode == "gpg" || *one.signing_mode == "ssh")) probe.signing_key = "form";
    return validate_profile(probe);
  }
  // The reason to ask again, if any: a rule of this field, or a clash with the list that was
  // not there before (a profile stored by an older version may break a rule already).
  std::optional<std::string> refusal(const Question& q, const ProfileFields& trial) const {
    Profile before = with(fields), after = with(trial);
    if (q.required && trim(q.now(after)).empty()) return std::string(q.label) + " is required";
    if (auto c = field_check(after, q); !c) return c.error();
    auto was = list_check(before), now = list_check(after);
    if (!now && (was || was.error() != now.error())) return now.error();
    return std::nullopt;
  }

  void ask(const Question& q) {
    while (!ended) {
      t.err << q.label << " [" << printable(q.now(with(fields))) << "]: " << std::flush;
      std::string line;
      if (!std::getline(t.in, line)) {
        ended = true;
        return;
      }
      std::string_view answer = trim(line);
      // Enter keeps what is there, even what a rule added since would refuse: it is no answer.
      if (answer.empty() && !(q.required && trim(q.now(with(fields))).empty())) return;
      ProfileFields trial = fields;
      if (!answer.empty()) q.set(trial, answer == "-" ? std::string() : std::string(answer));
      auto why = refusal(q, trial);
      if (!why) {
        fields = std::move(trial);
        return;
      }
      t.err << "  " << printable_lines(*why) << "\n";
    }
  }
};

std::optional<ProfileFields> ask_fields(Terminal& t, std::vector<Profile> list, size_t at) {
  Form form{t, list, at, list[at], {}};
  form.ask(kName);
  form.ask(kEmail);
  for (const auto& q : kBasic) form.ask(q);
  std::string mode = text_of(form.with(form.fields).signing_mode);
  if (mode == "gpg" || mode == "ssh")
    for (const auto& q : kSigning) form.ask(q);
  form.ask(kFolders);
  if (!form.ended && ask(t, "More settings?"))
    for (const auto& q : kMore) form.ask(q);
  if (form.ended && !form.fields.any()) return std::nullopt;
  return form.fields;
}

// The window's save: the store refuses what the editor's validation refuses; the folder
// rules follow the list, and one that cannot is a failure.
int save(Terminal& t, const std::vector<Profile>& list) {
  auto report = save_profiles_with_rules(list);
  if (!report) return fail(t, report.error());
  for (const auto& w : report->warnings)
    if (std::ranges::find(report->broken, w) == report->broken.end()) t.err << "velmora: Folder rules: " << printable(w) << "\n";
  if (!report->holds()) {
    std::string text = "the list was saved, but the folder rules do not match it: ";
    for (size_t i = 0; i < report->broken.size(); ++i) text += (i ? " \u00B7 " : "") + report->broken[i];
    return fail(t, text);
  }
  return 0;
}

std::string short_id_in(const std::vector<Profile>& list, const Profile& p) {
  return short_ids(list)[static_cast<size_t>(&p - list.data())];
}

// Asked on a terminal; without one only --yes goes ahead.
bool agreed(Terminal& t, const VerbRequest& r, const std::string& question) {
  if (r.yes) return true;
  if (!t.interactive) {
    fail(t, "not asking without a terminal: add --yes");
    return false;
  }
  if (ask(t, question)) return true;
  t.err << "Nothing was changed.\n";
  return false;
}

}  // namespace

int save_list(Terminal& t, const std::vector<Profile>& list) { return save(t, list); }

int run_add(const VerbRequest& r, Terminal& t) {
  auto state = read_state();
  if (!state) return fail(t, state.error());
  ProfileFields fields = r.fields;
  Profile p{.id = new_profile_id()};
  if (r.from_current) {
    auto current = profile_from_current(state->config, fields);
    if (!current) return fail(t, current.error());
    p = std::move(*current);
    p.id = new_profile_id();
  } else if (!fields.any()) {
    if (!t.interactive) return fail(t, "give the profile's fields as options (velmora add --name NAME --email EMAIL …)");
    auto list = state->profiles;
    list.push_back(Profile{.id = new_profile_id()});
    auto asked = ask_fields(t, std::move(list), state->profiles.size());
    if (!asked) return fail(t, "nothing was given: no profile was added");
    fields = *asked;
  }
  apply(p, fields);
  // The same add run again from the shell's history: the store would refuse the twin; here
  // the way on is the edit of the one there.
  for (const auto& other : state->profiles)
    if (identity_key(other) == identity_key(p)) {
      std::string id = short_id_in(state->profiles, other);
      return fail(t, "Profile \"" + std::string(trim(p.name)) + "\" <" + std::string(trim(p.email)) + "> already exists (id " +
                         id + "): use velmora edit " + id + " to change it");
    }
  auto list = state->profiles;
  list.push_back(p);
  if (int failed = save(t, list)) return failed;
  if (r.json) print_record(t, p);
  else t.out << printable(profile_notice(p.name, "added")) << " (" << printable(short_id_in(list, list.back())) << ")\n";
  return 0;
}

int run_edit(const VerbRequest& r, Terminal& t) {
  auto state = read_state();
  if (!state) return fail(t, state.error());
  const Profile* chosen = choose(t, state->profiles, r.selector);
  if (!chosen) return 1;
  bool was_active = is_active(*chosen, state->active);
  ProfileFields fields = r.fields;
  if (!fields.any()) {
    if (!t.interactive) return fail(t, "give the fields to change as options (velmora edit PROFILE --email EMAIL …)");
    auto asked = ask_fields(t, state->profiles, static_cast<size_t>(chosen - state->profiles.data()));
    if (!asked) return fail(t, "nothing was changed");
    fields = *asked;
  }
  auto list = state->profiles;
  Profile& p = list[static_cast<size_t>(chosen - state->profiles.data())];
  apply(p, fields);
  if (int failed = save(t, list)) return failed;
  if (!r.json) t.out << printable(profile_notice(p.name, "saved")) << "\n";
  if (!was_active) {
    if (r.json) print_record(t, p);
    return 0;
  }
  // The window applies an edit of the active profile at once; so does the terminal.
  Activation ran = activate_profile(to_update_input(p));
  if (ran.written && t.announce_activation) t.announce_activation(p.name);
  if (int failed = activation_failure(t, p.name, ran)) return failed;
  if (r.json) print_record(t, p);
  else t.out << printable(profile_notice(p.name, "activated")) << "\n";
  return 0;
}

int run_remove(const VerbRequest& r, Terminal& t) {
  auto state = read_state();
  if (!state) return fail(t, state.error());
  const Profile* chosen = choose(t, state->profiles, r.selector);
  if (!chosen) return 1;
  if (is_active(*chosen, state->active))
    return fail(t, "Cannot delete the active profile \"" + std::string(trim(chosen->name)) +
                       "\": activate another one first (velmora use PROFILE)");
  Profile gone = *chosen;
  if (!agreed(t, r, "Delete profile \"" + printable(gone.name) + "\"?")) return 1;
  auto list = state->profiles;
  list.erase(list.begin() + (chosen - state->profiles.data()));
  if (int failed = save(t, list)) return failed;
  if (r.json) print_record(t, gone);
  else t.out << printable(profile_notice(gone.name, "deleted")) << "\n";
  return 0;
}

namespace {

// The keys pin writes: a profile's identity, how it pushes and how it signs (with what).
bool pinnable(std::string_view key) {
  for (std::string_view k : {"user.name", "user.email", "core.sshCommand", "user.signingkey", "gpg.format", "commit.gpgsign",
                             "gpg.program", "gpg.ssh.program"})
    if (k == key) return true;
  return false;
}

struct Repo {
  std::string dir;
  ConfigEntries local;  // its own configuration, keys as git lists them
};

std::expected<Repo, std::string> repository(const std::string& asked) {
  std::string dir = asked.empty() ? "." : asked;
  auto top = run_process({"git", "-C", dir, "rev-parse", "--show-toplevel"});
  if (!top) return std::unexpected("Failed to run git: " + top.error());
  if (top->exit_code != 0) return std::unexpected(std::string(trim(top->err)));
  Repo repo{std::string(trim(top->out)), {}};
  auto local = run_process({"git", "-C", repo.dir, "config", "--local", "--null", "--list"});
  if (local && local->exit_code == 0) repo.local = parse_config_entries(local->out);
  return repo;
}

std::vector<std::string> values_of(const ConfigEntries& entries, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries)
    if (k == key) out.push_back(v);
  return out;
}

std::expected<void, std::string> write_local(const std::string& dir, std::vector<std::string> args) {
  // The key, for the message: the first word that is not an option.
  std::string key = *std::ranges::find_if(args, [](const std::string& a) { return !a.starts_with("--"); });
  args.insert(args.begin(), {"-C", dir, "config", "--local"});
  auto r = run_git_write(std::move(args));
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  // 5: nothing to unset, which is what unpin wants.
  if (r->exit_code != 0 && r->exit_code != 5)
    return std::unexpected("git config " + key + " failed in " + dir + ": " + std::string(trim(r->err)));
  return {};
}

}  // namespace

int run_pin(const VerbRequest& r, Terminal& t) {
  auto state = read_state();
  if (!state) return fail(t, state.error());
  // One word may be a profile or a folder: a folder that names no profile is the folder.
  std::string selector = r.selector, dir = r.directory;
  if (dir.empty() && !selector.empty() && !select_profile(state->profiles, selector).chosen &&
      select_profile(state->profiles, selector).candidates.empty() && fs::is_directory(selector)) {
    dir = selector;
    selector.clear();
  }
  const Profile* chosen = nullptr;
  if (selector.empty()) {
    for (const auto& p : state->profiles)
      if (is_active(p, state->active)) chosen = &p;
    if (!chosen) return fail(t, "the global configuration matches no profile: name the profile to pin");
  } else if (!(chosen = choose(t, state->profiles, selector))) {
    return 1;
  }
  // Written into the repository as it is: what the store now refuses must not get there.
  if (auto refused = validate_plain_texts(*chosen); !refused) return fail(t, refused.error());
  auto repo = repository(dir);
  if (!repo) return fail(t, repo.error());

  // Covered already: a rule decides there, and a pin would only hide it.
  auto shown = run_process({"git", "-C", repo->dir, "config", "--show-origin", "--null", "--get-all", "user.email"});
  auto data = app_data_dir();
  std::string prefix = data ? "file:" + rule_path_text(*data / "includes") + "/" : std::string("\n");
  if (shown && shown->out.find(prefix) != std::string::npos)
    return fail(t, "a folder or remote rule already gives " + repo->dir +
                       " its profile (velmora which says which): pin is for repositories no rule covers");

  auto pinned = values_of(repo->local, "velmora.pin");
  if (!pinned.empty() && pinned.front() != chosen->id)
    return fail(t, repo->dir + " is pinned to another profile: velmora unpin first");
  std::vector<std::string> earlier = values_of(repo->local, "velmora.pinnedkey");
  IncludeEntries entries = include_entries(*chosen);
  std::vector<std::pair<std::string, std::string>> keys;
  for (const auto& [key, value] : entries.entries)
    if (pinnable(key)) keys.emplace_back(key, value);
  // Never over what the repository says itself: unpin could not give it back.
  for (const auto& [key, value] : keys) {
    bool own = !values_of(repo->local, ascii_lower(key)).empty() && std::ranges::find(earlier, key) == earlier.end();
    if (own)
      return fail(t, repo->dir + " sets " + key + " itself; remove it first (git -C '" + repo->dir + "' config --unset " +
                         key + ") or leave the repository as it is");
  }
  if (entries.key_problem) t.err << "velmora: \"" << printable(chosen->name) << "\": " << printable(*entries.key_problem) << "\n";

  // The note first: whatever a kill leaves, unpin finds what to take away.
  std::vector<std::vector<std::string>> writes;
  if (pinned.empty()) writes.push_back({"velmora.pin", chosen->id});
  for (const auto& [key, value] : keys)
    if (std::ranges::find(earlier, key) == earlier.end()) writes.push_back({"--add", "velmora.pinnedKey", key});
  for (const auto& [key, value] : keys) writes.push_back({key, value});
  // Ctrl-C or a logout between two writes would leave one person's name over another's
  // address: the ending signals wait for the last write (a kill -9 leaves the note, and
  // pin or unpin run again finish the job).
  SignalHold hold;
  for (auto& w : writes)
    if (auto done = write_local(repo->dir, w); !done) return fail(t, done.error());
  t.out << "Pinned " << printable(repo->dir) << " to profile \"" << printable(chosen->name) << "\": commits there are made as "
        << printable(trim(chosen->name)) << " <" << printable(trim(chosen->email)) << ">\n";
  return 0;
}

int run_unpin(const VerbRequest& r, Terminal& t) {
  auto repo = repository(r.directory);
  if (!repo) return fail(t, repo.error());
  if (values_of(repo->local, "velmora.pin").empty() && values_of(repo->local, "velmora.pinnedkey").empty()) {
    t.out << "Nothing to unpin: " << printable(repo->dir) << " is not pinned\n";
    return 0;
  }
  SignalHold hold;  // as for pin
  for (const auto& key : values_of(repo->local, "velmora.pinnedkey"))
    if (auto done = write_local(repo->dir, {"--unset-all", key}); !done) return fail(t, done.error());
  for (const char* key : {"velmora.pinnedKey", "velmora.pin"})
    if (auto done = write_local(repo->dir, {"--unset-all", key}); !done) return fail(t, done.error());
  t.out << "Unpinned " << printable(repo->dir) << "\n";
  return 0;
}

}  // namespace velmora
