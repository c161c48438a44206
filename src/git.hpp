// The user's global git configuration, always read and written by running git itself:
// git's own lock then protects the file, and we never parse or write it ourselves.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models.hpp"
#include "base/process.hpp"

namespace velmora {

// Keys as git lists them (section and variable lower case); the last of a multi-valued key.
using ConfigMap = std::unordered_map<std::string, std::string>;
using ConfigEntries = std::vector<std::pair<std::string, std::string>>;

// One entry of "git config --show-origin --null" output: where it was read ("file:<path>",
// "command line:", …), its key as git prints it (section and name in lower case), its value.
// `no_value`: the key stands alone, with no "=" ("[commit] gpgsign"), which git reads as true.
struct OriginEntry {
  std::string origin, key, value;
  // Set by global_config_from: read from the global file itself, not a file it includes.
  bool in_global_file = false;
  bool no_value = false;
};
std::vector<OriginEntry> parse_origin_entries(std::string_view output);

// The global configuration as git uses it outside any repository: the global file and every
// file it includes, read in git's order. Fails with git's own message, its lines kept
// ("fatal: bad config line 3 in file /home/ana/.gitconfig"), when git cannot read it, or
// "Failed to run git: …". No file at all is an empty configuration.
struct GlobalConfig {
  // Every entry in the order git reads it, an included file's entries where it is included.
  std::vector<OriginEntry> read;
  // The global file's own entries in file order: where Velmora writes, and its rules live.
  ConfigEntries entries;
  // The value git ends up with for each key: the last one read, from whichever file.
  ConfigMap map;
};
std::expected<GlobalConfig, std::string> read_global_config();
// The same in two steps, so other work can run while git does.
using ConfigReading = std::expected<RunningProcess, std::string>;
ConfigReading start_global_config_read();
std::expected<GlobalConfig, std::string> finish_global_config_read(ConfigReading running);
// The values of that reading alone: whatever git printed, empty when it cannot start.
ConfigMap git_config_map();
// Turns "git config --show-origin --null --list" output into a reading.
GlobalConfig global_config_from(std::string_view output);
// Parses "git config --list --null" output (also used for --get-regexp output).
ConfigMap parse_config_list(std::string_view output);
ConfigEntries parse_config_entries(std::string_view output);

// The file an entry was read from ("" for another origin), and the same with the home
// folder shown as "~/", for messages.
std::string origin_file(const OriginEntry& entry);
std::string home_relative(std::string_view path);

// A key the global file sets, whose value git takes from another file read later (the
// user's own [include] below it): the key as git lists it, the value git uses, and where
// that comes from.
struct Override {
  std::string key, value, file;
  bool operator==(const Override&) const = default;
};
// Among `keys` (any case), those the global file sets and a later file sets otherwise.
std::vector<Override> overridden_settings(const GlobalConfig& config, const std::vector<std::string>& keys);

// Keys grouped by the file that sets them, files and keys in the order first met, for
// messages that name each file once.
struct FileKeys {
  std::string file;
  std::vector<std::string> keys;
  bool in_global_file = false;
};
void add_file_key(std::vector<FileKeys>& files, const std::string& file, const std::string& key,
                  bool in_global_file = false);
// "a", "a and b", "a, b and c"
std::string and_list(const std::vector<std::string>& items);
// "move the [include] of ~/.gitconfig.local above Velmora's settings, or remove user.email
// from it", for the overrides of one file.
std::string override_fix(const std::string& file, const std::vector<std::string>& keys, std::string_view above);

// Why git cannot write the global configuration, before anything is tried: the file (or
// the folder of the file a link points to) is on a read-only file system or not writable,
// as dotfile managers leave it. "~/.gitconfig is read-only (a link to /nix/store/…/.gitconfig:
// Read-only file system)". Nothing when it can be written.
std::optional<std::string> global_config_read_only();

// ASCII-lower-cases the key; "" for a missing key.
std::string map_get(const ConfigMap& map, std::string_view key);
// The value when set and not empty.
std::optional<std::string> git_config_get_public(std::string_view key);
std::expected<void, std::string> git_config_set(std::string_view key, std::string_view value);

// The git on PATH: "git version 2.39.5" read as {2, 39}. Fails when git cannot be started
// or says something else.
struct GitVersion {
  int major = 0, minor = 0;
  std::string text;  // its first line, "git version 2.39.5"
};
std::expected<GitVersion, std::string> git_version();

// Runs a git command that writes a configuration file, shielded from the signals that end
// programs (it must not stop between its lock file and its rename). While another git holds
// that file's lock (the user's own `git config`, an editor) git refuses at once; such a
// holder lets go within moments, so the run is retried with back-off for a little while.
// git's own output reaches ours as if inherited. Fails only when git cannot be started.
std::expected<ProcessResult, std::string> run_git_write(std::vector<std::string> args);

// Runs git "config" "--global" "--unset" key; a key that was not set (exit 5) counts as done.
std::expected<void, std::string> git_config_unset(std::string_view key);

}  // namespace velmora
