/*
 * Works on the includes folder through one open descriptor, so a later swap of its path cannot
 * redirect a write or a deletion. write_includes puts each text under a temporary name before it
 * renames; the two removal functions share one directory walk and differ in the name test they
 * hand it. A JSON state file in the data folder keeps, by file name, the entries last written and
 * a stamp of the kind include_stamp reads from disk.
 */
#include "include_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "base/read_file.hpp"
#include "config_text.hpp"
#include "storage.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string named(std::string_view profile, const std::string& message) {
  return "\"" + std::string(profile) + "\": " + message;
}

// Only files of the form the program writes.
bool is_include_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".gitconfig";
  // A bare ".gitconfig" is refused, and so is a further dot: "work-1.gitconfig" passes,
  // "a.b.gitconfig" does not.
  if (!name.ends_with(kSuffix) || name.size() == kSuffix.size()) return false;
  return std::ranges::all_of(name.substr(0, name.size() - kSuffix.size()), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

fs::path state_path(const fs::path& data) { return data / "folder-rules-state.json"; }

// Removes the regular files of the folder `doomed` names.
void remove_files(int dir, bool (*doomed)(std::string_view name, const std::set<std::string>& kept),
                  const std::set<std::string>& kept) {
  // closedir closes the descriptor under the stream, so the walk runs on a duplicate and the
  // caller's `dir` stays open. When no listing can be had, nothing is removed and no error is
  // reported.
  Fd listing(::dup(dir));
  if (!listing) return;
  DIR* d = ::fdopendir(listing.get());
  if (!d) return;
  listing.release();
  ::rewinddir(d);  // a duplicate shares the position of every earlier listing
  for (dirent* e; (e = ::readdir(d));) {
    if (!doomed(e->d_name, kept)) continue;
    struct stat st {};
    // A link is examined itself, not its target, so it fails the regular-file test and stays.
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ::unlinkat(dir, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

// It must be a real folder owned by this user: through a link planted in its place a
// clean-up would delete someone's files.
std::expected<Fd, std::string> open_includes(const fs::path& includes) {
  auto refuse = [&](const std::string& why) {
    return std::unexpected("Could not use includes dir: " + rule_path_text(includes) + " " + why);
  };
  Fd dir(::open(includes.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    struct stat st {};
    // With O_DIRECTORY and O_NOFOLLOW together a link can fail with ENOTDIR too, so the link test
    // has to come before that one.
    if (::lstat(includes.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return refuse("is a symbolic link");
    if (errno == ENOTDIR) return refuse("is not a folder");
    return std::unexpected("Could not use includes dir: " + system_error_text(errno));
  }
  struct stat st {};
  // Ownership is read from the open descriptor, not the path, so the folder checked is the one
  // returned.
  if (::fstat(dir.get(), &st) != 0) return std::unexpected("Could not use includes dir: " + system_error_text(errno));
  if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
  return dir;
}

std::optional<Json> include_stamp(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Json::array({static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::uint64_t>(st.st_ino)});
}

WrittenIncludes load_written_includes(const fs::path& data) {
  WrittenIncludes files;
  auto text = read_file_bounded(state_path(data), kMaxProfilesFileBytes);
  if (!text) return files;
  auto doc = parse_generic_json(*text);
  if (!doc || !doc->is_object()) return files;
  for (const auto& [name, record] : doc->items()) {
    // A malformed record is skipped alone, and its file then counts as never recorded; the other
    // records still load.
    if (!record.is_object() || !record.contains("entries") || !record.contains("stamp")) continue;
    WrittenInclude w;
    w.stamp = record["stamp"];
    for (const auto& e : record["entries"])
      if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string())
        w.entries.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
    files[name] = std::move(w);
  }
  return files;
}

void save_written_includes(const fs::path& data, const WrittenIncludes& files) {
  Json doc = Json::object();
  for (const auto& [name, w] : files) {
    Json entries = Json::array();
    for (const auto& [k, v] : w.entries) entries.push_back(Json::array({k, v}));
    doc[name] = {{"entries", std::move(entries)}, {"stamp", w.stamp}};
  }
  (void)write_atomic(state_path(data), dump_pretty(doc));
}

void write_includes(int dir, const fs::path& includes, std::vector<IncludeWrite>& writes) {
  // For "work.gitconfig" and process 4242 this gives ".work.gitconfig.4242.tmp".
  // remove_include_temporaries looks for the leading dot, the ".gitconfig." inside and the ".tmp"
  // end, so a change here needs one there.
  auto temp_of = [](const IncludeWrite& w) { return "." + w.name + "." + std::to_string(::getpid()) + ".tmp"; };
  // `err` is a parameter so that errno is captured before unlinkat can change it.
  auto fail = [&](IncludeWrite& w, int err) {
    ::unlinkat(dir, temp_of(w).c_str(), 0);
    w.result = std::unexpected(named(w.profile, "Could not write " + rule_path_text(includes / w.name) + ": " + system_error_text(err)));
  };
  // Every file durable under its temporary name before the first rename: a power cut keeps
  // the old files or the new ones, never an empty one in place.
  for (auto& w : writes) {
    std::string temp = temp_of(w), text = render_config(w.entries);
    ::unlinkat(dir, temp.c_str(), 0);
    Fd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
      fail(w, errno);
      continue;
    }
    if (int err = write_all(file.get(), text.data(), text.size())) fail(w, err);
    else if (::fsync(file.get()) != 0 || file.close() != 0) fail(w, errno);
  }
  bool renamed = false;
  for (auto& w : writes) {
    // A write that failed above has no temporary file left to rename. `result` must therefore come
    // in as a success, its default, or the entry is passed over here.
    if (!w.result) continue;
    if (::renameat(dir, temp_of(w).c_str(), dir, w.name.c_str()) != 0) fail(w, errno);
    else renamed = true;
  }
  // The new names live in the folder itself, so they become durable only with its own sync; one
  // after the last rename covers them all.
  if (renamed) ::fsync(dir);
}

// Only called with the data folder's lock held, when nothing else can be writing there.
void remove_include_temporaries(int dir) {
  remove_files(
      dir,
      [](std::string_view name, const std::set<std::string>&) {
        return name.starts_with('.') && name.find(".gitconfig.") != std::string_view::npos &&
               (name.ends_with(".tmp") || name.ends_with(".tmp.lock"));
      },
      {});
}

void remove_includes_except(int dir, const std::set<std::string>& kept) {
  // remove_files takes a plain function pointer, so the lambda can capture nothing and the names
  // to keep reach it as a parameter.
  remove_files(
      dir, [](std::string_view name, const std::set<std::string>& keep) {
        return is_include_name(name) && !keep.contains(std::string(name));
      },
      kept);
}

}  // namespace velmora
