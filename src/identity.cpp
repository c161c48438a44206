/*
 * Translates between a profile and git's global keys in both directions. config_changes turns a
 * profile into a plan of sets and unsets; active_profile_from reads a configuration map back into
 * a record, which find_active_profile compares with the stored profiles. Both directions share the
 * editor table and have to agree on the texts, or an activated profile would not be recognised
 * afterwards. ensure_initial_profile relies on the same round trip to take over settings the user
 * already had.
 */
#include "identity.hpp"

#include "key_files.hpp"

#include <algorithm>
#include <filesystem>

#include "account_writes.hpp"
#include "accounts.hpp"
#include "base/utf8.hpp"
#include "storage.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

struct EditorEntry {
  std::string_view short_name, command;
};

// "sublime" is an alias for "subl", so the command reads back as "subl".
constexpr EditorEntry kEditors[] = {
    {"vim", "vim"},
    {"nano", "nano"},
    {"code", "code --wait"},
    {"atom", "atom --wait"},
    {"subl", "subl -n -w"},
    {"sublime", "subl -n -w"},
    {"notepad", "notepad"},
    {"notepad++", "notepad++ -multiInst -notabbar -nosession -noPlugin"},
};

}  // namespace

// An unlisted name is taken as the command itself, so "code" gives "code --wait" and "emacs" stays
// "emacs". Empty gives empty, which config_changes turns into an unset.
std::string editor_command_for(std::string_view short_name) {
  for (const auto& e : kEditors)
    if (e.short_name == short_name) return std::string(e.command);
  return std::string(short_name);
}

std::string editor_short_name(std::string_view command) {
  for (const auto& e : kEditors)
    if (e.command == command) return std::string(e.short_name);
  return std::string(command);
}

// Besides the two identity keys these are the keys config_changes plans; a key added there has to
// be added here.
const std::vector<std::string>& profile_keys() {
  static const std::vector<std::string> keys = {
      "user.name",       "user.email",     "core.editor",     "pull.rebase",     "core.autocrlf",
      "init.defaultBranch", "push.default", "color.ui",       "core.sshCommand", "user.signingkey",
      "gpg.format",      "commit.gpgsign", "gpg.program",     "gpg.ssh.program"};
  return keys;
}

// Takes the last entry read for each key, since git lets the last one win. An override with the
// same value as its user.* key is not reported, as it changes nothing.
std::vector<Override> identity_overrides(const GlobalConfig& config) {
  std::vector<Override> found;
  for (const char* key : {"author.name", "author.email", "committer.name", "committer.email"}) {
    const OriginEntry* last = nullptr;
    for (const auto& e : config.read)
      if (e.key == key) last = &e;
    std::string general = std::string("user.") + (std::string_view(key).ends_with("name") ? "name" : "email");
    if (last && last->value != map_get(config.map, general))
      found.push_back({key, last->value, origin_file(*last).empty() ? last->origin : origin_file(*last)});
  }
  return found;
}

// A key missing from the result is left as git has it, unlike one listed without a value, which is
// unset. When build_ssh_command fails, its error is returned in place of a partial plan.
std::expected<PlannedChanges, std::string> config_changes(const UpdateProfileInput& in) {
  PlannedChanges out;
  auto set = [&](const char* key, std::string_view value) {
    out.emplace_back(key, ConfigChange{std::string(value)});
  };
  auto unset = [&](const char* key) { out.emplace_back(key, ConfigChange{}); };
  auto set_or_unset = [&](const char* key, std::string_view value) {
    if (value.empty()) unset(key);
    else set(key, value);
  };

  // Editor, push default and SSH command are unset when empty so that switching away from a
  // profile that had them does not leave them behind; the rest are left alone when empty.
  set_or_unset("core.editor", editor_command_for(trim(in.editor)));
  if (in.pull_rebase) set("pull.rebase", *in.pull_rebase ? "true" : "false");
  if (auto v = trim(in.autocrlf); !v.empty()) set("core.autocrlf", v);
  if (auto v = trim(in.default_branch); !v.empty()) set("init.defaultBranch", v);
  set_or_unset("push.default", trim(in.push_default));
  if (auto v = trim(in.color_ui); !v.empty()) set("color.ui", v);
  if (auto v = trim(in.ssh_key); v.empty()) {
    unset("core.sshCommand");
  } else {
    auto command = build_ssh_command(v);
    if (!command) return std::unexpected(command.error());
    set("core.sshCommand", *command);
  }
  // A mode other than gpg, ssh or off plans nothing for signing. For ssh the plan holds the key,
  // gpg.format "ssh" and commit.gpgsign "true"; gpg differs in writing "openpgp", the name git
  // uses.
  auto mode = trim(in.signing_mode);
  if (mode == "gpg" || mode == "ssh") {
    set("user.signingkey", signing_key_value(mode, in.signing_key));
    set("gpg.format", mode == "gpg" ? "openpgp" : "ssh");
    set("commit.gpgsign", "true");
    // A profile's own signer (a password manager's); without one git's setting stays.
    if (auto program = trim(in.signing_program); !program.empty())
      set(mode == "gpg" ? "gpg.program" : "gpg.ssh.program", expand_user_path(program));
  } else if (mode == "off") {
    unset("user.signingkey");
    unset("gpg.format");
    set("commit.gpgsign", "false");
  }
  return out;
}

// Keys are compared in the form signing_key_value writes, not as the profile stores them. When two
// signing profiles share a key the earlier one is returned; commit.gpgsign plays no part.
const Profile* signing_key_owner(const std::vector<Profile>& profiles, const ConfigMap& map) {
  std::string key = map_get(map, "user.signingkey");
  // Without this, a signing profile with no key could match a configuration that has none.
  if (key.empty()) return nullptr;
  auto it = std::ranges::find_if(profiles, [&](const Profile& p) {
    std::string mode(trim(p.signing_mode.value_or("")));
    return (mode == "gpg" || mode == "ssh") && signing_key_value(mode, p.signing_key.value_or("")) == key;
  });
  return it == profiles.end() ? nullptr : &*it;
}

bool signing_of_a_profile(const std::vector<Profile>& profiles, const ConfigMap& map) {
  return signing_key_owner(profiles, map) != nullptr;
}

PlannedChanges signing_off_changes() {
  return {{"user.signingkey", ConfigChange{}}, {"gpg.format", ConfigChange{}}, {"commit.gpgsign", ConfigChange{"false"}}};
}

bool changes_in_place(const PlannedChanges& changes, const ConfigMap& map) {
  for (const auto& [key, change] : changes) {
    bool there = map.contains(ascii_lower(key));
    // Presence is tested apart from the value, so an absent key does not pass for one set to an
    // empty text.
    if (change.value ? (!there || map_get(map, key) != *change.value) : there) return false;
  }
  return true;
}

// For example, ssh -i '/my keys/id' gives "/my keys/id". Only the quoted form keeps a path with
// spaces whole; without a closing quote the search falls through to the word-by-word one.
std::string ssh_key_from_command(std::string_view command) {
  // The form activation writes: -i '<path>'.
  if (auto open = command.find("-i '"); open != std::string_view::npos) {
    auto rest = command.substr(open + 4);
    if (auto close = rest.find('\''); close != std::string_view::npos) return std::string(rest.substr(0, close));
  }
  // Hand-written forms: "-i <path>" or "-i<path>".
  auto words = split_white_space(command);
  // The first -i with a path decides: both "ssh -i /k/id" and "ssh -i/k/id" give "/k/id". A
  // trailing -i with nothing after it is skipped.
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view path;
    if (words[i] == "-i" && i + 1 < words.size()) path = words[i + 1];
    else if (words[i].size() > 2 && words[i].starts_with("-i")) path = words[i].substr(2);
    else continue;
    while (path.starts_with('\'')) path.remove_prefix(1);
    while (path.ends_with('\'')) path.remove_suffix(1);
    return std::string(path);
  }
  return {};
}

ActiveProfile read_active_profile() { return active_profile_from(git_config_map()); }

ActiveProfile active_profile_from(const ConfigMap& map) {
  auto get = [&](std::string_view key) { return map_get(map, key); };
  ActiveProfile a;
  // git writes author.* over user.* wherever they are set: that is who commits.
  a.name = map.contains("author.name") ? get("author.name") : get("user.name");
  a.email = map.contains("author.email") ? get("author.email") : get("user.email");
  a.editor = editor_short_name(get("core.editor"));
  // An absent key reads as false, so a profile with pull_rebase false matches a configuration
  // without it.
  a.pull_rebase = get("pull.rebase") == "true";
  a.autocrlf = get("core.autocrlf");
  a.default_branch = get("init.defaultBranch");
  a.push_default = get("push.default");
  a.color_ui = get("color.ui");
  a.ssh_key = ssh_key_from_command(get("core.sshCommand"));
  // Exact texts only: git itself would take "TRUE" or "yes", but activation never writes them.
  if (get("commit.gpgsign") == "true") a.signing_mode = get("gpg.format") == "ssh" ? "ssh" : "gpg";
  else a.signing_mode = "off";
  a.signing_key = get("user.signingkey");
  // Follows gpg.format even while signing is off, so the key and program git still holds stay
  // visible in the record.
  a.signing_program = get(get("gpg.format") == "ssh" ? "gpg.ssh.program" : "gpg.program");
  return a;
}

// Name, email and SSH key must agree; the other settings only choose between candidates. If two
// profiles share all three and git's editor is nano, the one with nano wins wherever it stands in
// the list, provided its other details agree; if neither agrees in full, the first is returned.
const Profile* find_active_profile(const std::vector<Profile>& profiles, const ActiveProfile& active) {
  if (active.name.empty()) return nullptr;
  auto text = [](const std::optional<std::string>& v) { return v ? trim(*v) : std::string_view(); };
  auto active_key = expand_user_path(trim(active.ssh_key));

  // Activation unsets editor and push default when empty, so those must agree exactly; the
  // others it leaves alone when empty, so an empty one agrees with anything.
  auto loose = [&](const std::optional<std::string>& v, std::string_view actual) {
    auto t = text(v);
    return t.empty() || t == actual;
  };
  auto details_agree = [&](const Profile& p) {
    // A preset's name and its command ("code", "code --wait") are one editor.
    return editor_command_for(text(p.editor)) == editor_command_for(active.editor) && text(p.push_default) == active.push_default &&
           (!p.pull_rebase || *p.pull_rebase == active.pull_rebase) && loose(p.autocrlf, active.autocrlf) &&
           loose(p.default_branch, active.default_branch) && loose(p.color_ui, active.color_ui);
  };

  // A profile whose key file is missing was activated without it.
  auto key_agrees = [&](const Profile& p) {
    return expand_user_path(text(p.ssh_key)) == active_key || (active_key.empty() && ssh_key_file_missing(text(p.ssh_key)));
  };
  const Profile* first = nullptr;
  for (const auto& p : profiles) {
    if (trim(p.name) != active.name || trim(p.email) != active.email || !key_agrees(p)) continue;
    if (details_agree(p)) return &p;
    if (!first) first = &p;
  }
  return first;
}

ActiveProfile active_profile_standby_busy() {
  ActiveProfile a;
  a.processing_in_progress = true;
  return a;
}

ActiveProfile active_profile_standby_failed() {
  ActiveProfile a;
  a.error = true;
  a.message = "Could not retrieve profile information";
  return a;
}

IdentityState read_identity_state() {
  auto running = start_global_config_read();
  // git has been started already and is collected on the next line, so load_profiles runs while
  // git works. The empty error fills config only until then.
  IdentityState state{load_profiles(), std::unexpected(std::string()), {}};
  state.config = finish_global_config_read(std::move(running));
  // A failed list is read as an empty one here, while its error stays in state.profiles.
  state.active = detect_active_profile(state.profiles.value_or(std::vector<Profile>{}), state.config);
  return state;
}

ActiveProfile detect_active_profile(const std::vector<Profile>& profiles,
                                    const std::expected<GlobalConfig, std::string>& config) {
  ActiveProfile active;
  if (!config) {
    active.config_error = config.error();
    active.signing_mode = "off";  // the record's contract: off, gpg or ssh
    return active;
  }
  active = active_profile_from(config->map);
  // The match and the owner of the signing key are looked up separately and may be two different
  // profiles.
  if (const Profile* match = find_active_profile(profiles, active)) active.matched_profile_id = match->id;
  if (const Profile* owner = signing_key_owner(profiles, config->map)) active.signing_key_owner_id = owner->id;
  for (const auto& g : global_accounts(config->map, load_written_accounts()))
    active.accounts.push_back({account_host_text(g.url), g.username, g.managed});
  return active;
}

ActiveProfile detect_active_profile() { return read_identity_state().active; }

namespace {

// An activation unsets the editor, the push default and the SSH command of a profile that
// has none; the first profile takes what the user had, so switching away and back gives it
// back unchanged. Only values an activation writes again byte for byte are taken.
void keep_global_settings(Profile& first, const ConfigMap& map) {
  std::string editor_command = map_get(map, "core.editor");
  std::string editor = editor_short_name(editor_command);
  // "code --wait" shortens to "code", which expands back to the same text, so it can be kept. A
  // plain "code" is not: activation would write "code --wait".
  if (!editor.empty() && validate_editor(editor) && editor_command_for(editor) == editor_command) first.editor = editor;

  std::string push = map_get(map, "push.default");
  // sanitize_profile works on a throwaway profile and may drop the push default; the trim test is
  // needed because config_changes writes the trimmed text.
  Profile probe{.push_default = push};
  sanitize_profile(probe);
  if (!push.empty() && probe.push_default && trim(push) == push) first.push_default = push;

  std::string ssh = map_get(map, "core.sshCommand");
  std::string key = ssh_key_from_command(ssh);
  // A hand-written ssh -i /k/id does give a key, but the rebuilt command quotes the path and so
  // differs; it is not taken.
  if (auto command = build_ssh_command(key); !key.empty() && command && *command == ssh) first.ssh_key = key;
}

}  // namespace

std::expected<void, std::string> ensure_initial_profile() {
  auto path = profiles_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // An existing file ends the work before git is read, even if its list is empty, so removed
  // profiles do not come back.
  if (fs::exists(*path, ec)) return {};
  // One reading for everything; the identity keys as git_config_get_public reads them.
  ConfigMap map = git_config_map();
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = map.find(key);
    if (it == map.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  auto name = value("user.name");
  auto email = value("user.email");
  // Lacking a full identity is not an error: no file is written, so the next call tries again.
  if (!name || !email) return {};
  Profile first = profile_from_global(map);
  first.id = make_profile_id();
  first.description = "Automatically created profile";
  return save_profiles({std::move(first)});
}

// Takes user.name even where author.name overrides it, unlike active_profile_from. The id is left
// for the caller to give.
Profile profile_from_global(const ConfigMap& map) {
  Profile p;
  p.name = map_get(map, "user.name");
  p.email = map_get(map, "user.email");
  keep_global_settings(p, map);
  return p;
}

}  // namespace velmora
