/*
 * Runs git as a child process to read and write the user's global configuration, and turns its
 * NUL-separated output into entries and maps. A reading goes from kGlobalReading through
 * parse_origin_entries to global_config_from, which marks the entries that come from the global
 * file itself; overridden_settings later relies on those marks and on reading order. Starting and
 * finishing a reading are separate steps, and read_global_config simply joins them. Writes go
 * through run_git_write, which waits out another holder of the lock. Failures come back as text
 * meant for the user.
 */
#include "git.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"

namespace velmora {

// Takes two NUL-ended pieces per round, the origin and then the entry. "file:/a", NUL,
// "user.name", LF, "Ana", NUL gives origin "file:/a", key "user.name", value "Ana". Output cut off
// before its last NUL still ends the loop, because a missing NUL consumes all that is left.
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
    // Only the first LF separates key from value, so a value holding line breaks stays whole.
    size_t lf = entry.find('\n');
    if (lf == std::string_view::npos) {
      entries.push_back({.origin = std::string(origin), .key = std::string(entry), .value = {}, .no_value = true});
      continue;
    }
    entries.push_back({std::string(origin), std::string(entry.substr(0, lf)), std::string(entry.substr(lf + 1))});
  }
  return entries;
}

// The same format without origins, so each piece is one entry. Repeated keys stay separate and in
// order, which parse_config_list relies on to let the last one win.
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
  // The variable replaces both usual files rather than adding to them. Paths are normalised here
  // because global_config_from compares them with normalised origins.
  if (const char* set = std::getenv("GIT_CONFIG_GLOBAL"); set && *set) return {std::filesystem::path(set).lexically_normal()};
  std::vector<std::filesystem::path> files;
  if (auto config = user_config_dir()) files.push_back((*config / "git" / "config").lexically_normal());
  if (auto home = home_dir()) files.push_back((*home / ".gitconfig").lexically_normal());
  return files;
}

}  // namespace

// Builds all three views in one pass: `read` gets each entry, `entries` only those of the global
// files, `map` the last value per key. A key without "=" lands in the map with an empty value.
GlobalConfig global_config_from(std::string_view output) {
  GlobalConfig config;
  const auto files = global_files();
  for (auto& e : parse_origin_entries(output)) {
    // Key and value are made valid UTF-8 before they are copied, so the three views hold the same
    // text. The origin keeps git's bytes, since it is compared as a path.
    e.key = utf8_lossy(e.key);
    e.value = utf8_lossy(e.value);
    std::string file = origin_file(e);
    e.in_global_file = !file.empty() && std::ranges::find(files, std::filesystem::path(file).lexically_normal()) != files.end();
    if (e.in_global_file) config.entries.emplace_back(e.key, e.value);
    config.map[e.key] = e.value;
    // Has to come last: the move empties `e`, which the lines above still read.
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
  // The slash test keeps "/home/anabel/x" from matching the home "/home/ana", and the length test
  // leaves the home folder itself, with or without a trailing slash, as it is.
  // "/home/ana/.gitconfig" becomes "~/.gitconfig".
  if (path.size() > prefix.size() + 1 && path.starts_with(prefix) && path[prefix.size()] == '/')
    return "~/" + std::string(path.substr(prefix.size() + 1));
  return std::string(path);
}

ConfigMap git_config_map() {
  // The exit status says nothing useful here (git fails when there is no global file, and
  // may fail on one bad line after printing the rest); whatever it printed is used.
  auto r = run_process(kGlobalReading);
  return r ? global_config_from(r->out).map : ConfigMap{};
}

ConfigReading start_global_config_read() { return start_process(kGlobalReading); }

std::expected<GlobalConfig, std::string> finish_global_config_read(ConfigReading running) {
  if (!running) return std::unexpected("Failed to run git: " + running.error());
  ProcessResult r = running->finish();
  if (r.exit_code != 0) {
    // git fails on a file that is not there; that is a configuration with nothing in it.
    auto file = global_config_file();
    std::error_code ec;
    // Only a file known to be absent counts as empty. If the check itself fails, `ec` is set and
    // git's error is reported instead.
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

// For each key, compares the last entry of the global file with the last entry of all. If the
// global file sets core.editor to vim and a file included below it sets nano, the result holds
// nano and that file's path.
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
    // An equal value is no override, since git's result is the same either way. An origin that is
    // no file is shown as git printed it.
    if (own && last != own && !last->in_global_file && last->value != own->value)
      found.push_back({key, last->value, origin_file(*last).empty() ? last->origin : origin_file(*last)});
  }
  return found;
}

// `in_global_file` counts only when the file is first met; later calls for that file just add keys
// not yet listed.
void add_file_key(std::vector<FileKeys>& files, const std::string& file, const std::string& key, bool in_global_file) {
  auto it = std::ranges::find_if(files, [&](const FileKeys& f) { return f.file == file; });
  if (it == files.end()) files.push_back({file, {key}, in_global_file});
  else if (std::ranges::find(it->keys, key) == it->keys.end()) it->keys.push_back(key);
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
    // Resolves the whole chain of links, and works even when the final target does not exist yet.
    // On an error the link's own path is kept.
    auto resolved = fs::weakly_canonical(*file, ec);
    if (!ec) target = resolved;
  }
  fs::path folder = target.parent_path();
  // The folder is tested, not the file, because git creates its lock file there and renames it
  // over the old one.
  if (::access(folder.c_str(), W_OK) == 0) return std::nullopt;
  // Copied at once, as the calls below may change errno.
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

// Runs git on each call. The key is looked up exactly as given, unlike in map_get, so it must be
// spelled as git lists it.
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
  // Needs both numbers: "git version 2.39.5" yields 2 and 39, and whatever follows is left unread.
  if (r->exit_code != 0 || std::sscanf(v.text.c_str(), "git version %d.%d", &v.major, &v.minor) != 2)
    return std::unexpected("git would not tell its version: " + std::string(trim(r->err)));
  return v;
}

// `args` comes without the program name, which is put in front here. The result may still carry a
// non-zero exit status, which callers must check.
std::expected<ProcessResult, std::string> run_git_write(std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto pause = std::chrono::milliseconds(10);
  for (int attempt = 0;; ++attempt) {
    auto r = run_shielded(args);
    if (!r) return r;
    bool locked = r->exit_code != 0 && r->err.find("could not lock config file") != std::string::npos;
    // Attempts 0 to 7 can each be followed by a pause, and the ninth run is final. Only the last
    // run's output is printed, so refusals that a retry overcame stay unseen.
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
  // git's own explanation has already gone to stderr through run_git_write, so this text only
  // names the key.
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

}  // namespace velmora
