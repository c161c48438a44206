#include "git.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os_error.hpp"
#include "paths.hpp"
#include "process.hpp"
#include "utf8.hpp"
#include "validate.hpp"

namespace velmora {

std::vector<OriginEntry> parse_origin_entries(std::string_view out) {
  // origin NUL, key LF value NUL
  std::vector<OriginEntry> entries;
  while (!out.empty()) {
    size_t end = out.find('\0');
    std::string_view origin = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    end = out.find('\0');
    std::string_view entry = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    if (entry.empty()) continue;
    size_t lf = entry.find('\n');
    if (lf == std::string_view::npos) {
      entries.push_back({.origin = std::string(origin), .key = std::string(entry), .value = {}, .no_value = true});
      continue;
    }
    entries.push_back({std::string(origin), std::string(entry.substr(0, lf)), std::string(entry.substr(lf + 1))});
  }
  return entries;
}

ConfigEntries parse_config_entries(std::string_view output) {
  ConfigEntries entries;
  while (!output.empty()) {
    auto end = output.find('\0');
    auto piece = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    auto nl = piece.find('\n');
    // Empty pieces and keys configured without a value carry nothing to keep.
    if (piece.empty() || nl == std::string_view::npos) continue;
    entries.emplace_back(utf8_lossy(piece.substr(0, nl)), utf8_lossy(piece.substr(nl + 1)));
  }
  return entries;
}

ConfigMap parse_config_list(std::string_view output) {
  ConfigMap map;
  for (auto& [key, value] : parse_config_entries(output)) map[std::move(key)] = std::move(value);
  return map;
}

namespace {

// Outside any repository wherever this process runs (a terminal in a folder under a rule, a
// hook with GIT_DIR set): no folder or remote condition holds, so what is read is what the
// global configuration gives. --includes: the user's own [include] files count, as for git.
const std::vector<std::string> kGlobalReading = {"git", "--git-dir=/dev/null", "config", "--global", "--includes",
                                                 "--show-origin", "--null", "--list"};

// The files --global reads, as git names them in its origins.
std::vector<std::filesystem::path> global_files() {
  if (const char* set = std::getenv("GIT_CONFIG_GLOBAL"); set && *set) return {std::filesystem::path(set).lexically_normal()};
  std::vector<std::filesystem::path> files;
  if (auto config = user_config_dir()) files.push_back((*config / "git" / "config").lexically_normal());
  if (auto home = home_dir()) files.push_back((*home / ".gitconfig").lexically_normal());
  return files;
}

}  // namespace

GlobalConfig global_config_from(std::string_view output) {
  GlobalConfig config;
  const auto files = global_files();
  for (auto& e : parse_origin_entries(output)) {
    e.key = utf8_lossy(e.key);
    e.value = utf8_lossy(e.value);
    std::string file = origin_file(e);
    e.in_global_file = !file.empty() && std::ranges::find(files, std::filesystem::path(file).lexically_normal()) != files.end();
    if (e.in_global_file) config.entries.emplace_back(e.key, e.value);
    config.map[e.key] = e.value;
    config.read.push_back(std::move(e));
  }
  return config;
}

std::string origin_file(const OriginEntry& entry) {
  return entry.origin.starts_with("file:") ? entry.origin.substr(5) : std::string();
}

std::string home_relative(std::string_view path) {
  auto home = home_dir();
  if (!home) return std::string(path);
  std::string prefix = home->lexically_normal().string();
  while (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
  if (path.size() > prefix.size() + 1 && path.starts_with(prefix) && path[prefix.size()] == '/')
    return "~/" + std::string(path.substr(prefix.size() + 1));
  return std::string(path);
}

std::optional<RunningProcess> start_config_read() {
  auto running = start_process(kGlobalReading);
  if (!running) return std::nullopt;
  return std::move(*running);
}

ConfigMap finish_config_read(std::optional<RunningProcess> running) {
  // The exit status says nothing useful here (git fails when there is no global file, and
  // may fail on one bad line after printing the rest); whatever it printed is used.
  if (!running) return {};
  return global_config_from(running->finish().out).map;
}

ConfigMap git_config_map() { return finish_config_read(start_config_read()); }

ConfigReading start_global_config_read() { return start_process(kGlobalReading); }

std::expected<GlobalConfig, std::string> finish_global_config_read(ConfigReading running) {
  if (!running) return std::unexpected("Failed to run git: " + running.error());
  ProcessResult r = running->finish();
  if (r.exit_code != 0) {
    // git fails on a file that is not there; that is a configuration with nothing in it.
    auto file = global_config_file();
    std::error_code ec;
    if (file && !std::filesystem::exists(*file, ec) && !ec) return GlobalConfig{};
    std::string why(trim(r.err));
    if (why.empty()) why = "git could not read the global configuration (exit status " + std::to_string(r.exit_code) + ")";
    return std::unexpected(why);
  }
  return global_config_from(r.out);
}

std::expected<GlobalConfig, std::string> read_global_config() {
  return finish_global_config_read(start_global_config_read());
}

std::vector<Override> overridden_settings(const GlobalConfig& config, const std::vector<std::string>& keys) {
  std::vector<Override> found;
  for (const auto& asked : keys) {
    std::string key = ascii_lower(asked);
    const OriginEntry* own = nullptr;
    const OriginEntry* last = nullptr;
    for (const auto& e : config.read) {
      if (e.key != key) continue;
      last = &e;
      if (e.in_global_file) own = &e;
    }
    if (own && last != own && !last->in_global_file && last->value != own->value)
      found.push_back({key, last->value, origin_file(*last).empty() ? last->origin : origin_file(*last)});
  }
  return found;
}

std::string and_list(const std::vector<std::string>& items) {
  std::string list;
  for (size_t i = 0; i < items.size(); ++i)
    list += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return list;
}

std::string override_fix(const std::string& file, const std::vector<std::string>& keys, std::string_view above) {
  return "move the [include] of " + home_relative(file) + " above " + std::string(above) + ", or remove " +
         and_list(keys) + " from it";
}

std::optional<std::string> global_config_read_only() {
  namespace fs = std::filesystem;
  auto file = global_config_file();
  if (!file) return std::nullopt;
  std::error_code ec;
  // git follows a link and writes its target, through a lock file beside it.
  fs::path target = *file;
  bool link = fs::is_symlink(*file, ec);
  if (link) {
    auto resolved = fs::weakly_canonical(*file, ec);
    if (!ec) target = resolved;
  }
  fs::path folder = target.parent_path();
  if (::access(folder.c_str(), W_OK) == 0) return std::nullopt;
  int why = errno;
  if (why == ENOENT) return std::nullopt;  // created on the first write, with its folders
  std::string shown = home_relative(file->string());
  std::string where = link ? "a link to " + target.string() + ": " : "";
  return shown + " is read-only (" + where + system_error_text(why) + ")";
}

std::string map_get(const ConfigMap& map, std::string_view key) {
  auto it = map.find(ascii_lower(key));
  return it == map.end() ? std::string() : it->second;
}

std::optional<std::string> git_config_get_public(std::string_view key) {
  auto map = git_config_map();
  auto it = map.find(std::string(key));
  if (it == map.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::expected<GitVersion, std::string> git_version() {
  auto r = run_process({"git", "--version"});
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  GitVersion v;
  std::string_view out = trim(r->out);
  v.text = std::string(out.substr(0, out.find('\n')));
  if (r->exit_code != 0 || std::sscanf(v.text.c_str(), "git version %d.%d", &v.major, &v.minor) != 2)
    return std::unexpected("git would not tell its version: " + std::string(trim(r->err)));
  return v;
}

std::expected<ProcessResult, std::string> run_git_write(std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto pause = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    auto r = run_shielded(args);
    if (!r) return r;
    bool locked = r->exit_code != 0 && r->err.find("could not lock config file") != std::string::npos;
    if (!locked || attempt == 8) {
      std::fputs(r->out.c_str(), stdout);
      std::fputs(r->err.c_str(), stderr);
      return r;
    }
    std::this_thread::sleep_for(pause);  // 10 ms doubling: about 2.5 s in all
    pause *= 2;
  }
}

std::expected<void, std::string> git_config_set(std::string_view key, std::string_view value) {
  auto r = run_git_write({"config", "--global", std::string(key), std::string(value)});
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  if (r->exit_code != 0) return std::unexpected("git config --global " + std::string(key) + " failed");
  return {};
}

std::expected<void, std::string> git_config_unset(std::string_view key) {
  auto r = run_git_write({"config", "--global", "--unset", std::string(key)});
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  // 5: the key was not set, which is what we wanted.
  if (r->exit_code != 0 && r->exit_code != 5)
    return std::unexpected("git config --unset " + std::string(key) + " failed");
  return {};
}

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

const std::vector<std::string>& profile_keys() {
  static const std::vector<std::string> keys = {
      "user.name",    "user.email",      "core.editor", "pull.rebase",     "core.autocrlf",
      "init.defaultBranch", "push.default", "color.ui", "core.sshCommand", "user.signingkey",
      "gpg.format",   "commit.gpgsign"};
  return keys;
}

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

const Profile* signing_key_owner(const std::vector<Profile>& profiles, const ConfigMap& map) {
  std::string key = map_get(map, "user.signingkey");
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
    if (change.value ? (!there || map_get(map, key) != *change.value) : there) return false;
  }
  return true;
}

std::string ssh_key_from_command(std::string_view command) {
  // The form activation writes: -i '<path>'.
  if (auto open = command.find("-i '"); open != std::string_view::npos) {
    auto rest = command.substr(open + 4);
    if (auto close = rest.find('\''); close != std::string_view::npos) return std::string(rest.substr(0, close));
  }
  // Hand-written forms: "-i <path>" or "-i<path>".
  auto words = split_white_space(command);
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
  a.signing_program = get(get("gpg.format") == "ssh" ? "gpg.ssh.program" : "gpg.program");
  return a;
}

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
    return text(p.editor) == active.editor && text(p.push_default) == active.push_default &&
           (!p.pull_rebase || *p.pull_rebase == active.pull_rebase) && loose(p.autocrlf, active.autocrlf) &&
           loose(p.default_branch, active.default_branch) && loose(p.color_ui, active.color_ui);
  };

  const Profile* first = nullptr;
  for (const auto& p : profiles) {
    if (trim(p.name) != active.name || trim(p.email) != active.email ||
        expand_user_path(text(p.ssh_key)) != active_key)
      continue;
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

}  // namespace velmora
