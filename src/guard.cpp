#include "guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "atomic_write.hpp"
#include "git.hpp"
#include "paths.hpp"
#include "process.hpp"
#include "read_file.hpp"
#include "rules.hpp"
#include "storage.hpp"
#include "utf8.hpp"
#include "validate.hpp"
#include "writer_lock.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// --- the check --------------------------------------------------------------------------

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

std::string file_of(const OriginEntry& e) { return e.origin.starts_with("file:") ? e.origin.substr(5) : std::string(); }

std::string ident(const std::string& name, const std::string& email) { return name + " <" + email + ">"; }

// Where a value came from, and how to stop it coming from there.
std::pair<std::string, std::string> source_and_fix(const Resolved& r) {
  if (r.from_environment) return {"the environment variable " + r.key, "unset " + r.key};
  if (!r.from) return {"nowhere", "set it in the profile"};
  if (r.from->origin.starts_with("command line:"))
    return {"a -c option on the git command line", "leave out -c " + r.key + "=…"};
  std::string file = file_of(*r.from);
  // git names the repository's own files relative to it.
  if (!file.empty() && !file.starts_with('/'))
    return {"this repository's own configuration (" + file + ")", "git config --unset " + r.key};
  auto global = global_config_file();
  std::error_code e1, e2;
  if (global && fs::weakly_canonical(file, e1) == fs::weakly_canonical(*global, e2))
    return {"the global configuration (" + file + "), below the folder rules",
            "velmora doctor says which setting to move above the includeIf sections"};
  return {file.empty() ? r.from->origin : file, "remove " + r.key + " from " + (file.empty() ? r.from->origin : file)};
}

}  // namespace

namespace {

// What one git run says about a commit made here.
struct Reading {
  std::vector<OriginEntry> entries;
  std::string rule_file;  // the last of the rules' include files git read: the rule that wins
  std::string pinned;     // the id `velmora pin` left in the repository's own configuration
};

std::expected<Reading, std::string> read_here() {
  auto r = run_process({"git", "config", "--show-origin", "--null", "--get-regexp",
                        R"(^((user|author|committer)\.(name|email)|velmora\.pin)$)"});
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  // 1: nothing set anywhere; git will refuse the commit itself.
  if (r->exit_code != 0 && r->exit_code != 1) return std::unexpected(std::string(trim(r->err)));
  Reading here{parse_origin_entries(r->out), {}, {}};
  auto data = app_data_dir();
  std::string prefix = data ? rule_path_text(*data / "includes") + "/" : std::string("\n");
  for (const auto& e : here.entries) {
    if (file_of(e).starts_with(prefix)) here.rule_file = file_of(e);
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

}  // namespace

GuardVerdict check_commit(bool strict) {
  auto here = read_here();
  if (!here) return {false, "velmora guard: " + here.error()};
  const auto& entries = here->entries;
  std::string want_name, want_email, whose;
  if (!here->rule_file.empty()) {
    for (const auto& e : entries) {
      if (e.origin != "file:" + here->rule_file) continue;
      if (e.key == "user.name") want_name = e.value;
      if (e.key == "user.email") want_email = e.value;
    }
  } else if (!here->pinned.empty()) {
    // A pinned repository: only now, as it is rare, the list.
    auto pinned = profile_by([&](const Profile& p) { return p.id == here->pinned; });
    if (!pinned) return {};  // pinned to a profile since deleted: nothing to hold it to
    want_name = trim(pinned->name);
    want_email = trim(pinned->email);
    whose = "profile \"" + want_name + "\" (velmora pin)";
  } else {
    if (!strict) return {};
    std::error_code ec;
    return {false, "velmora guard: no Velmora rule covers this repository (" + fs::current_path(ec).string() +
                       "), and the guard is strict\n"
                       "  Fix: add its folder or one of its remote addresses to a profile, or pin it (velmora pin)\n"
                       "  (git commit --no-verify skips this check)"};
  }

  struct Field {
    const char* what;
    Resolved got;
    const std::string& want;
  } fields[] = {
      {"author's name", resolve(entries, "GIT_AUTHOR_NAME", "author.name", "user.name", nullptr), want_name},
      {"author's e-mail", resolve(entries, "GIT_AUTHOR_EMAIL", "author.email", "user.email", "EMAIL"), want_email},
      {"committer's name", resolve(entries, "GIT_COMMITTER_NAME", "committer.name", "user.name", nullptr), want_name},
      {"committer's e-mail", resolve(entries, "GIT_COMMITTER_EMAIL", "committer.email", "user.email", "EMAIL"),
       want_email},
  };
  // One line per source: the author's and the committer's e-mail usually share theirs.
  std::vector<std::pair<std::string, std::string>> reasons;  // (what, "comes from … Fix: …")
  for (const auto& f : fields) {
    if (f.got.value == f.want) continue;
    auto [source, fix] = source_and_fix(f.got);
    // A value pin wrote, where a rule now covers the repository.
    if (!here->pinned.empty() && f.got.from && !file_of(*f.got.from).starts_with('/')) fix = "velmora unpin";
    std::string tail = source + ". Fix: " + fix;
    auto same = std::ranges::find_if(reasons, [&](const auto& r) { return r.second == tail; });
    if (same == reasons.end()) reasons.emplace_back(f.what, tail);
    else same->first += std::string(" and ") + f.what;
  }
  if (reasons.empty()) return {};

  // Only now, on the way to a refusal: the profile's name.
  if (whose.empty()) {
    std::string file = fs::path(here->rule_file).filename().string();
    auto owner = profile_by([&](const Profile& p) { return include_file(p) == file; });
    whose = owner ? "profile \"" + std::string(trim(owner->name)) + "\"" : "the profile of " + here->rule_file;
  }
  std::string author = ident(fields[0].got.value, fields[1].got.value);
  std::string committer = ident(fields[2].got.value, fields[3].got.value);
  std::string message = "velmora guard: this commit would be made as " + author +
                        (committer != author ? " (committed by " + committer + ")" : "") +
                        ", but Velmora's rules give this repository " + whose + ": " +
                        ident(want_name, want_email) + "\n";
  for (const auto& [what, tail] : reasons)
    message += "  The " + what + (what.find(" and ") == std::string::npos ? " comes from " : " come from ") + tail + "\n";
  message += "  (git commit --no-verify skips this check)";
  return {false, message};
}

std::expected<IdentityHere, std::string> identity_here() {
  auto here = read_here();
  if (!here) return std::unexpected(here.error());
  IdentityHere id;
  Resolved name = resolve(here->entries, "GIT_AUTHOR_NAME", "author.name", "user.name", nullptr);
  Resolved email = resolve(here->entries, "GIT_AUTHOR_EMAIL", "author.email", "user.email", "EMAIL");
  id.name = name.value;
  id.email = email.value;
  std::string file = email.from ? file_of(*email.from) : std::string();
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
    id.source = "command line";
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

// --- installing -------------------------------------------------------------------------

namespace {

// Every hook name git knows: each runs the repository's own hook, as if the folder were
// not there.
constexpr const char* kHooks[] = {
    "applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit",
    "prepare-commit-msg", "commit-msg", "post-commit", "pre-rebase", "post-checkout",
    "post-merge", "pre-push", "pre-receive", "update", "proc-receive",
    "post-receive", "post-update", "reference-transaction", "push-to-checkout", "pre-auto-gc",
    "post-rewrite", "sendemail-validate", "fsmonitor-watchman", "p4-changelist", "p4-prepare-changelist",
    "p4-post-changelist", "p4-pre-submit", "post-index-change",
};
constexpr std::string_view kMarker = "# Written by Velmora";
constexpr const char* kStateFile = "guard.json";

// For a single-quoted shell word.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string hook_script(std::string_view name, const fs::path& velmora, bool strict) {
  std::string guard = name == "pre-commit" ? shell_word(velmora.native()) + " guard" + (strict ? " --strict" : "") +
                                                 " || exit $?\n"
                                           : "";
  return "#!/bin/sh\n" + std::string(kMarker) + ": " +
         (guard.empty() ? "this repository's own hook runs as if Velmora were not here.\n"
                        : "the commit guard, then this repository's own hook.\n") +
         guard +
         "own=\"$(git rev-parse --git-common-dir 2>/dev/null)/hooks/" + std::string(name) + "\"\n"
         "[ -x \"$own\" ] && exec \"$own\" \"$@\"\n"
         "exit 0\n";
}

fs::path hooks_folder(const fs::path& data) { return data / "hooks"; }

bool ours(const fs::path& hook) {
  auto text = read_file_bounded(hook, 1 << 16);
  return text && text->find(kMarker) != std::string::npos;
}

std::optional<fs::path> expand(const std::string& configured) {
  if (configured.empty()) return std::nullopt;
  return fs::path(expand_user_path(configured));
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code e1, e2;
  return fs::weakly_canonical(a, e1) == fs::weakly_canonical(b, e2);
}

std::expected<GuardState, std::string> state_from(const GlobalConfig& global) {
  auto data = data_dir();
  if (!data) return std::unexpected(data.error());
  GuardState s{.folder = hooks_folder(*data)};
  auto configured = expand(map_get(global.map, "core.hooksPath"));
  fs::path pre_commit = s.folder / "pre-commit";
  if (configured && same_folder(*configured, s.folder)) {
    s.installed = ours(pre_commit);
    auto text = read_file_bounded(pre_commit, 1 << 16);
    s.strict = s.installed && text && text->find(" guard --strict") != std::string::npos;
  } else if (configured) {
    s.own_hooks_path = map_get(global.map, "core.hooksPath");
  }
  return s;
}

}  // namespace

std::expected<GuardState, std::string> guard_state() {
  auto global = read_global_config();
  if (!global) return std::unexpected(global.error());
  return state_from(*global);
}

std::optional<std::string> install_refusal(const GuardState& state, const fs::path& velmora) {
  if (!state.own_hooks_path) return std::nullopt;
  return "Your global git configuration already has its own hooks folder (core.hooksPath = " + *state.own_hooks_path +
         "), and Velmora leaves it alone. To guard commits, add this line to the pre-commit hook there: " +
         shell_word(velmora.native()) + " guard || exit 1";
}

std::expected<GuardState, std::string> install_guard(bool strict, const fs::path& velmora) {
  auto lock = acquire_writer_lock();
  if (!lock) return std::unexpected(lock.error());
  auto global = read_global_config();
  if (!global) return std::unexpected(global.error());
  auto state = state_from(*global);
  if (!state) return state;
  if (auto refused = install_refusal(*state, velmora)) return std::unexpected(*refused);
  std::error_code ec;
  fs::create_directories(state->folder, ec);
  if (ec) return std::unexpected("Could not create " + state->folder.string() + ": " + ec.message());
  for (const char* name : kHooks) {
    fs::path hook = state->folder / name;
    if (auto w = write_atomic(hook, hook_script(name, velmora, strict)); !w) return std::unexpected(w.error());
    fs::permissions(hook, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
    if (ec) return std::unexpected("Could not make " + hook.string() + " runnable: " + ec.message());
  }
  if (!state->installed && map_get(global->map, "core.hooksPath").empty()) {
    // Remembered so uninstall can take back a file it made, not only the line.
    auto file = global_config_file();
    bool created = file && !fs::exists(*file, ec);
    (void)write_atomic(state->folder.parent_path() / kStateFile, dump_compact(OrderedJson{{"createdConfigFile", created}}));
    if (auto set = git_config_set("core.hooksPath", state->folder.string()); !set) return std::unexpected(set.error());
  }
  return guard_state();
}

std::expected<GuardState, std::string> uninstall_guard() {
  auto lock = acquire_writer_lock();
  if (!lock) return std::unexpected(lock.error());
  auto state = guard_state();
  if (!state) return state;
  auto data = data_dir();
  if (!data) return std::unexpected(data.error());
  fs::path record = *data / kStateFile;
  if (!state->own_hooks_path) {
    auto global = read_global_config();
    auto configured = global ? expand(map_get(global->map, "core.hooksPath")) : std::nullopt;
    if (configured && same_folder(*configured, state->folder)) {
      if (auto unset = git_config_unset("core.hooksPath"); !unset) return std::unexpected(unset.error());
      auto text = read_file_bounded(record, 1 << 12);
      bool created = false;
      if (text)
        if (auto doc = parse_generic_json(*text); doc && doc->is_object()) created = doc->value("createdConfigFile", false);
      auto file = global_config_file();
      std::error_code ec;
      if (created && file && fs::file_size(*file, ec) == 0 && !ec) fs::remove(*file, ec);
    }
  }
  // Only the files install writes; anything else the user put there stays, and the folder with it.
  std::error_code ec;
  for (const char* name : kHooks)
    if (fs::path hook = state->folder / name; ours(hook)) fs::remove(hook, ec);
  fs::remove(state->folder, ec);
  fs::remove(record, ec);
  return guard_state();
}

OrderedJson to_json(const GuardState& s) {
  OrderedJson j = OrderedJson::object();
  j["installed"] = s.installed;
  j["strict"] = s.strict;
  j["folder"] = s.folder.string();
  j["ownHooksPath"] = s.own_hooks_path ? OrderedJson(*s.own_hooks_path) : OrderedJson();
  return j;
}

}  // namespace velmora
