#include "rules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "atomic_write.hpp"
#include "fd.hpp"
#include "git.hpp"
#include "os_error.hpp"
#include "paths.hpp"
#include "process.hpp"
#include "read_file.hpp"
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

// An include rule as git lists it: section lower case, any condition, the "path" key.
bool is_rule_key(std::string_view key) { return key.starts_with("includeif.") && key.ends_with(".path"); }

bool has_folders(const Profile& p) { return p.directories && !p.directories->empty(); }

}  // namespace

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

namespace {

std::expected<void, std::string> write_include(const fs::path& file, const RulePairs& entries,
                                               std::string_view name) {
  for (const auto& [key, value] : entries) {
    auto r = run_git_write({"config", "--file", file.string(), key, value});
    if (!r) return std::unexpected("Failed to run git: " + r.error());
    if (r->exit_code != 0)
      return std::unexpected("Could not write " + key + " for \"" + std::string(name) + "\"");
  }
  return {};
}

}  // namespace

std::string rule_folder_text(const std::string& normalized) {
  // An existing folder is named by its real path so that a repository reached through a
  // symbolic link still matches; a missing one keeps the "~/" text for git to expand.
  std::error_code ec;
  auto real = fs::canonical(fs::path(expand_user_path(normalized)), ec);
  return ec ? normalized : path_text(real);
}

std::string rule_path_text(const fs::path& path) { return path_text(path); }

namespace {

std::string join_warnings(const std::vector<std::string>& warnings) {
  std::string out;
  for (const auto& w : warnings) {
    if (!out.empty()) out += " \u00B7 ";
    out += w;
  }
  return out;
}


// The includes folder is ours to write into and to clean: it must be a real folder owned by
// this user. Through a link planted in its place a clean-up would delete someone's files.
std::expected<Fd, std::string> open_includes(const fs::path& includes) {
  auto refuse = [&](const std::string& why) {
    return std::unexpected("Could not use includes dir: " + path_text(includes) + " " + why);
  };
  Fd dir(::open(includes.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    struct stat st {};
    if (::lstat(includes.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
    if (errno == ENOTDIR) return refuse("is not a folder");
    return std::unexpected("Could not use includes dir: " + system_error_text(errno));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return std::unexpected("Could not use includes dir: " + system_error_text(errno));
  if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
  return dir;
}

// Only files of the form the program writes; anything else found there stays.
bool is_include_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".gitconfig";
  if (!name.ends_with(kSuffix) || name.size() == kSuffix.size()) return false;
  return std::ranges::all_of(name.substr(0, name.size() - kSuffix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

void remove_include(int dir, const std::string& name) { ::unlinkat(dir, name.c_str(), 0); }

// What the program last wrote into each include file, and how that file looked right
// after: a file whose wanted keys are the same and that nobody touched since is not
// written again.
struct Written {
  RulePairs entries;
  Json stamp;  // size, modification time and inode, as fstatat gives them
  bool operator==(const Written&) const = default;
};
using WrittenFiles = std::map<std::string, Written>;

fs::path state_path(const fs::path& data) { return data / "folder-rules-state.json"; }

std::optional<Json> stamp_of(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Json::array({static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::uint64_t>(st.st_ino)});
}

WrittenFiles load_written(const fs::path& data) {
  WrittenFiles files;
  auto text = read_file_bounded(state_path(data), kMaxProfilesFileBytes);
  if (!text) return files;
  auto doc = parse_generic_json(*text);
  if (!doc || !doc->is_object()) return files;
  for (const auto& [name, record] : doc->items()) {
    if (!record.is_object() || !record.contains("entries") || !record.contains("stamp")) continue;
    Written w;
    w.stamp = record["stamp"];
    for (const auto& e : record["entries"])
      if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string())
        w.entries.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
    files[name] = std::move(w);
  }
  return files;
}

void save_written(const fs::path& data, const WrittenFiles& files) {
  Json doc = Json::object();
  for (const auto& [name, w] : files) {
    Json entries = Json::array();
    for (const auto& [k, v] : w.entries) entries.push_back(Json::array({k, v}));
    doc[name] = {{"entries", std::move(entries)}, {"stamp", w.stamp}};
  }
  (void)write_atomic(state_path(data), dump_pretty(doc));  // without it, files are only rewritten
}

}  // namespace

std::string include_file(const Profile& profile) { return include_file_name(profile.id); }

std::string rule_key(std::string_view folder_text) { return "includeIf.gitdir/i:" + std::string(folder_text) + "/.path"; }

std::vector<ExpectedInclude> expected_includes(const std::vector<Profile>& profiles, const fs::path& includes) {
  std::vector<ExpectedInclude> out;
  std::set<std::string> names;
  for (const auto& profile : profiles) {
    if (!has_folders(profile)) continue;
    ExpectedInclude e{.profile = &profile, .file = includes / include_file(profile)};
    if (!names.insert(include_file(profile)).second) continue;  // sync skips the second owner
    std::string value = path_text(e.file);
    for (const auto& folder : *profile.directories)
      if (auto normalized = normalize_directory(folder))
        e.rules.emplace_back(rule_key(rule_folder_text(*normalized)), value);
    if (auto entries = include_entries(profile)) e.entries = std::move(*entries);
    else e.problem = entries.error();
    out.push_back(std::move(e));
  }
  return out;
}

RulePairs existing_rules(std::string_view git_output, std::string_view includes_dir_text) {
  std::string prefix = slashed(std::string(includes_dir_text)) + "/";
  RulePairs rules;
  for (auto& entry : parse_config_entries(git_output))
    if (is_rule_key(entry.first) && entry.second.starts_with(prefix)) rules.push_back(std::move(entry));
  return rules;
}

bool settings_after_rules(std::string_view list_output, std::string_view includes_dir_text) {
  std::string prefix = slashed(std::string(includes_dir_text)) + "/";
  bool seen_rule = false;
  for (const auto& [key, value] : parse_config_entries(list_output)) {
    bool ours = is_rule_key(key) && value.starts_with(prefix);
    if (seen_rule && !ours) return true;
    seen_rule = seen_rule || ours;
  }
  return false;
}

std::expected<void, std::string> sync(const std::vector<Profile>& profiles) {
  // A save and a post-activation resync may overlap. Interleaved, each would warn about
  // rules the other had already removed and the rules would end up added twice.
  static std::mutex serial;
  std::lock_guard lock(serial);

  auto data = app_data_dir();
  if (!data) return std::unexpected("Could not resolve app data dir: " + data.error());
  fs::path includes = *data / "includes";

  struct stat st {};
  bool folder_there = ::lstat(includes.c_str(), &st) == 0;
  if (std::ranges::none_of(profiles, has_folders) && !folder_there) return {};
  if (!folder_there) {
    std::error_code ec;
    fs::create_directories(*data, ec);
    if (!ec && ::mkdir(includes.c_str(), 0777) != 0 && errno != EEXIST) ec.assign(errno, std::generic_category());
    if (ec) return std::unexpected("Could not create includes dir: " + ec.message());
  }
  auto dir = open_includes(includes);
  if (!dir) return std::unexpected(dir.error());

  std::vector<std::string> warnings;
  RulePairs wanted;
  std::map<std::string, std::string> owners;  // include file -> the profile that has it
  std::set<std::string> kept;
  WrittenFiles written = load_written(*data), now_written;
  for (const auto& profile : profiles) {
    if (!has_folders(profile)) continue;
    std::string name = include_file(profile);
    std::string profile_name(trim(profile.name));
    // Two ids that map to one file would give one profile's folders the other's identity.
    if (auto [it, fresh] = owners.try_emplace(name, profile_name); !fresh) {
      warnings.push_back("Folder rules of \"" + profile_name + "\" skipped: its id maps to the same include file as \"" +
                         it->second + "\"");
      continue;
    }
    fs::path file = includes / name;
    auto entries = include_entries(profile);
    if (!entries) {
      warnings.push_back(entries.error());
      remove_include(dir->get(), name);
      continue;
    }
    auto before = written.find(name);
    auto stamp = stamp_of(dir->get(), name);
    bool current = before != written.end() && before->second.entries == *entries && stamp && *stamp == before->second.stamp;
    if (!current) {
      // Written from scratch: git would otherwise keep keys the profile no longer has.
      remove_include(dir->get(), name);
      if (auto w = write_include(file, *entries, profile_name); !w) {
        warnings.push_back(w.error());
        remove_include(dir->get(), name);
        continue;
      }
      stamp = stamp_of(dir->get(), name);
    }
    if (stamp) now_written[name] = {*entries, *stamp};
    kept.insert(name);
    std::string value = path_text(file);
    for (const auto& folder : *profile.directories) {
      auto normalized = normalize_directory(folder);
      if (!normalized) {
        warnings.push_back(normalized.error());
        continue;
      }
      wanted.emplace_back(rule_key(rule_folder_text(*normalized)), value);
    }
  }

  // git exits non-zero when nothing matches, so only the output counts.
  RulePairs current;
  bool to_the_end = false;
  if (auto r = run_process({"git", "config", "--global", "--null", "--list"})) {
    current = existing_rules(r->out, path_text(includes));
    to_the_end = settings_after_rules(r->out, path_text(includes));
  }
  RulePlan plan = plan_rules(current, wanted, to_the_end);
  for (const auto& [key, value] : plan.remove) {
    auto r = run_git_write({"config", "--global", "--fixed-value", "--unset-all", key, value});
    if (!r || r->exit_code != 0) warnings.push_back("Could not remove folder rule " + key);
  }
  for (const auto& [key, value] : plan.add) {
    auto r = run_git_write({"config", "--global", "--add", key, value});
    if (!r || r->exit_code != 0) warnings.push_back("Could not add folder rule " + key);
  }

  // Files of profiles that lost their folders, were deleted or failed above. Only regular
  // files of our own form, never through a link.
  if (Fd listing(::dup(dir->get())); listing) {
    if (DIR* d = ::fdopendir(listing.get())) {
      listing.release();
      for (dirent* e; (e = ::readdir(d));) {
        std::string name = e->d_name;
        if (!is_include_name(name) || kept.contains(name)) continue;
        struct stat entry {};
        if (::fstatat(dir->get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode))
          remove_include(dir->get(), name);
      }
      ::closedir(d);
    }
  }
  if (written != now_written) save_written(*data, now_written);
  if (wanted.empty()) ::rmdir(includes.c_str());  // only succeeds when empty, never through a link

  if (!warnings.empty()) return std::unexpected(join_warnings(warnings));
  return {};
}

void resync_after_activation() {
  auto profiles = load_profiles();
  // Also without folders: rules left stale by a failed save or another process go now.
  // With no includes folder left there is nothing to clean and no git run at all.
  if (!profiles) return;
  if (auto r = sync(*profiles); !r) {
    std::string line = "Folder rules warning: " + r.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace velmora
