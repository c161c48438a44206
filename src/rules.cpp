#include "rules.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

#include "git.hpp"
#include "process.hpp"
#include "paths.hpp"
#include "storage.hpp"
#include "utf8.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// git matches the value of a rule as text; a backslash would be an escape to it.
std::string slashed(std::string text) {
  std::ranges::replace(text, '\\', '/');
  return text;
}

std::string path_text(const fs::path& p) { return slashed(utf8_lossy(p.native())); }

bool has_folders(const Profile& p) { return p.directories && !p.directories->empty(); }

// The keys of a profile's include file, in writing order.
std::expected<RulePairs, std::string> include_entries(const Profile& profile) {
  auto changes = config_changes(to_update_input(profile));
  if (!changes) return std::unexpected(changes.error());
  RulePairs entries{{"user.name", std::string(trim(profile.name))},
                    {"user.email", std::string(trim(profile.email))}};
  for (auto& [key, change] : *changes) {
    if (change.value) {
      entries.emplace_back(key, *change.value);
    } else if (key == "core.sshCommand") {
      // Inside a rule's folder a key-less profile must not inherit the global key.
      entries.emplace_back(key, "ssh");
    }
  }
  return entries;
}

std::expected<void, std::string> write_include(const fs::path& file, const RulePairs& entries,
                                               std::string_view name) {
  for (const auto& [key, value] : entries) {
    auto r = run_process({"git", "config", "--file", file.string(), key, value}, Output::Inherit);
    if (!r) return std::unexpected("Failed to run git: " + r.error());
    if (r->exit_code != 0)
      return std::unexpected("Could not write " + key + " for \"" + std::string(name) + "\"");
  }
  return {};
}

// An existing folder is named by its real path so that a repository reached through a
// symbolic link still matches; a missing one keeps the "~/" text for git to expand.
std::string folder_text(const std::string& normalized) {
  std::error_code ec;
  auto real = fs::canonical(fs::path(expand_user_path(normalized)), ec);
  return ec ? normalized : path_text(real);
}

std::string join_warnings(const std::vector<std::string>& warnings) {
  std::string out;
  for (const auto& w : warnings) {
    if (!out.empty()) out += " \u00B7 ";
    out += w;
  }
  return out;
}

}  // namespace

std::string include_file(const Profile& profile) {
  std::string name;
  for (unsigned char c : utf8_lossy(profile.id)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep) {
      name += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      name += '_';  // one per character: continuation bytes add nothing
    }
  }
  return name + ".gitconfig";
}

RulePairs existing_rules(std::string_view git_output, std::string_view includes_dir_text) {
  std::string prefix = slashed(std::string(includes_dir_text)) + "/";
  RulePairs rules;
  for (auto& entry : parse_config_entries(git_output))
    if (entry.second.starts_with(prefix)) rules.push_back(std::move(entry));
  return rules;
}

std::expected<void, std::string> sync(const std::vector<Profile>& profiles) {
  // A save and a post-activation resync may overlap. Interleaved, each would warn about
  // rules the other had already removed and the rules would end up added twice.
  static std::mutex serial;
  std::lock_guard lock(serial);

  auto data = app_data_dir();
  if (!data) return std::unexpected("Could not resolve app data dir: " + data.error());
  fs::path includes = *data / "includes";

  std::error_code ec;
  if (std::ranges::none_of(profiles, has_folders) && !fs::exists(includes, ec)) return {};
  fs::create_directories(includes, ec);
  if (ec) return std::unexpected("Could not create includes dir: " + ec.message());

  std::vector<std::string> warnings;
  RulePairs wanted;
  std::set<fs::path> kept;
  for (const auto& profile : profiles) {
    if (!has_folders(profile)) continue;
    fs::path file = includes / include_file(profile);
    auto entries = include_entries(profile);
    if (!entries) {
      warnings.push_back(entries.error());
      fs::remove(file, ec);
      continue;
    }
    // Written from scratch: git would otherwise keep keys the profile no longer has.
    fs::remove(file, ec);
    if (auto w = write_include(file, *entries, trim(profile.name)); !w) {
      warnings.push_back(w.error());
      fs::remove(file, ec);
      continue;
    }
    std::string value = path_text(file);
    for (const auto& folder : *profile.directories) {
      auto normalized = normalize_directory(folder);
      if (!normalized) {
        warnings.push_back(normalized.error());
        continue;
      }
      wanted.emplace_back("includeIf.gitdir/i:" + folder_text(*normalized) + "/.path", value);
    }
    kept.insert(file.filename());
  }

  // git exits non-zero when nothing matches, so only the output counts.
  RulePairs current;
  if (auto r = run_process({"git", "config", "--global", "--null", "--get-regexp", R"(^includeif\..*\.path$)"}))
    current = existing_rules(r->out, path_text(includes));
  // A pair listed twice (left by a removal that lost git's lock to another writer) goes in
  // one --unset-all; a second run would find nothing, exit 5 and warn for no reason.
  std::set<std::pair<std::string, std::string>> removed;
  for (const auto& pair : current) {
    if (!removed.insert(pair).second) continue;
    const auto& [key, value] = pair;
    auto r = run_process({"git", "config", "--global", "--fixed-value", "--unset-all", key, value}, Output::Inherit);
    if (!r || r->exit_code != 0) warnings.push_back("Could not remove folder rule " + key);
  }
  for (const auto& [key, value] : wanted) {
    auto r = run_process({"git", "config", "--global", "--add", key, value}, Output::Inherit);
    if (!r || r->exit_code != 0) warnings.push_back("Could not add folder rule " + key);
  }

  // Files of profiles that lost their folders, were deleted or failed above.
  for (auto it = fs::directory_iterator(includes, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (!kept.contains(it->path().filename())) fs::remove(it->path(), ignored);
  }
  if (wanted.empty()) fs::remove(includes, ec);  // only succeeds when empty

  if (!warnings.empty()) return std::unexpected(join_warnings(warnings));
  return {};
}

void resync_after_activation() {
  auto profiles = load_profiles();
  // Without folders stale rules wait for the next save of the list, which cleans them.
  if (!profiles || std::ranges::none_of(*profiles, has_folders)) return;
  if (auto r = sync(*profiles); !r) {
    std::string line = "Folder rules warning: " + r.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace velmora
