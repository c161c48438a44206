#include "update/swap.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/os_error.hpp"
#include "base/read_file.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// What TempFile::beside tags our temporaries with: the download, the staged members,
// the backups of the old ones and the record being written.
constexpr const char* kTempTags[] = {"download", "update", "previous", "record"};

std::unexpected<std::string> not_installed(const std::string& why) {
  return std::unexpected("Could not install the update: " + why);
}
std::unexpected<std::string> not_recovered(const std::string& why) {
  return std::unexpected("Could not finish the interrupted update: " + why);
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

}  // namespace

std::expected<fs::path, std::string> resolve_destination(const fs::path& destination) {
  std::error_code ec;
  bool link = fs::is_symlink(destination, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  if (!link) return destination;
  fs::path file = fs::canonical(destination, ec);
  if (ec) return std::unexpected(ec.message());
  return file;
}

namespace {

const InstallTarget* main_target(const std::vector<InstallTarget>& targets) {
  for (const auto& t : targets)
    if (t.member == kMainMember) return &t;
  return nullptr;
}

// Identity of a regular file, links not followed: a rename keeps it, so it tells a staged
// file that is in place from the old file it replaces.
struct FileId {
  uint64_t dev = 0, ino = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool absent(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
}

// ".<name>.<tag>-XXXXXX" for one of `names`, exactly as TempFile::beside makes it.
bool is_temp_name(std::string_view file, const std::set<std::string>& names, std::string_view only_tag = {}) {
  constexpr size_t kUnique = 6;
  if (file.size() < 2 + kUnique + 2 || file[0] != '.') return false;
  auto unique = file.substr(file.size() - kUnique);
  if (file[file.size() - kUnique - 1] != '-') return false;
  for (char c : unique)
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
  auto stem = file.substr(1, file.size() - kUnique - 2);  // "<name>.<tag>"
  for (std::string_view tag : kTempTags) {
    if (!only_tag.empty() && tag != only_tag) continue;
    if (stem.size() <= tag.size() + 1 || !stem.ends_with(tag) || stem[stem.size() - tag.size() - 1] != '.') continue;
    if (names.contains(std::string(stem.substr(0, stem.size() - tag.size() - 1)))) return true;
  }
  return false;
}

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(system_error_text(errno));
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return std::unexpected(system_error_text(errno));
  return {};
}

// --- the record of a set being renamed into place ---

// One destination of the set: its staged file and, when it existed, the backup that keeps
// the old file under a second name. Paths are absolute.
struct Swap {
  fs::path destination, staged, backup;  // no backup: there was no old file
  FileId staged_id, backup_id;
};

// ".<main>.install" beside the (resolved) main program; the name of no temporary.
fs::path record_path(const fs::path& main_file) {
  return folder_of(main_file) / ("." + main_file.filename().string() + ".install");
}

std::expected<void, std::string> write_record(const fs::path& main_file, const std::vector<Swap>& swaps) {
  Json files = Json::array();
  for (const auto& s : swaps) {
    Json f{{"destination", s.destination.string()},
           {"staged", s.staged.string()},
           {"stagedId", {s.staged_id.dev, s.staged_id.ino}}};
    if (!s.backup.empty()) {
      f["backup"] = s.backup.string();
      f["backupId"] = {s.backup_id.dev, s.backup_id.ino};
    }
    files.push_back(std::move(f));
  }
  std::string text = Json{{"files", std::move(files)}}.dump();
  auto temp = TempFile::beside(main_file, "record");
  if (!temp) return std::unexpected(system_error_text(temp.error()));
  if (int err = write_all(temp->fd().get(), text.data(), text.size())) return std::unexpected(system_error_text(err));
  if (::fsync(temp->fd().get()) != 0 || temp->fd().close() != 0) return std::unexpected(system_error_text(errno));
  fs::path record = record_path(main_file);
  if (::rename(temp->path().c_str(), record.c_str()) != 0) return std::unexpected(system_error_text(errno));
  temp->commit();
  if (auto synced = sync_folder(folder_of(record)); !synced) {
    ::unlink(record.c_str());
    return synced;
  }
  return {};
}

// The record's swaps, nothing when there is none. Each must replace one of `destinations`
// by a temporary beside it made for it: a record that names anything else is not acted on.
std::expected<std::optional<std::vector<Swap>>, std::string> read_record(const fs::path& record,
                                                                       const std::set<fs::path>& destinations) {
  if (absent(record)) return std::nullopt;
  auto foreign = [&] { return not_recovered(record.string() + " is not a record of ours"); };
  if (!id_of(record)) return foreign();
  auto text = read_file_bounded(record, 1 << 16);
  if (!text) return not_recovered("cannot read " + record.string() + ": " + text.error());
  auto doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_array()) return foreign();
  auto read_id = [](const Json& j, FileId& id) {
    if (!j.is_array() || j.size() != 2 || !j[0].is_number_unsigned() || !j[1].is_number_unsigned()) return false;
    id = {j[0].get<uint64_t>(), j[1].get<uint64_t>()};
    return true;
  };
  std::vector<Swap> swaps;
  std::set<fs::path> seen;
  for (const auto& f : doc["files"]) {
    Swap s;
    if (!f.is_object() || !f.contains("destination") || !f["destination"].is_string() || !f.contains("staged") ||
        !f["staged"].is_string() || !f.contains("stagedId") || !read_id(f["stagedId"], s.staged_id))
      return foreign();
    s.destination = f["destination"].get<std::string>();
    s.staged = f["staged"].get<std::string>();
    if (f.contains("backup")) {
      if (!f["backup"].is_string() || !f.contains("backupId") || !read_id(f["backupId"], s.backup_id)) return foreign();
      s.backup = f["backup"].get<std::string>();
    }
    std::set<std::string> name{s.destination.filename().string()};
    auto beside = [&](const fs::path& temp, std::string_view tag) {
      return temp.parent_path() == s.destination.parent_path() && is_temp_name(temp.filename().string(), name, tag);
    };
    if (!destinations.contains(s.destination) || !seen.insert(s.destination).second || !beside(s.staged, "update") ||
        (!s.backup.empty() && !beside(s.backup, "previous")))
      return foreign();
    swaps.push_back(std::move(s));
  }
  return swaps;
}

std::expected<void, std::string> sync_folders(const std::vector<Swap>& swaps) {
  std::set<fs::path> folders;
  for (const auto& s : swaps) folders.insert(folder_of(s.destination));
  for (const auto& folder : folders)
    if (auto synced = sync_folder(folder); !synced) return std::unexpected("cannot sync " + folder.string() + ": " + synced.error());
  return {};
}

// The rule that leaves a whole set: while the record exists a staged file goes only by its
// rename into place, so when every destination holds its staged file or that file is still
// there, the rest are renamed and the set is new. Otherwise (a staged file lost, a rename
// that fails, or `may_finish` false) every destination that holds its new file gets the
// old one back from its backup, or goes if there was none, and the set is old. File
// identities say which file is where, so settling again after a kill while settling comes
// out the same.
std::expected<void, std::string> settle(const std::vector<Swap>& swaps, bool may_finish) {
  auto is_new = [](const Swap& s) { return id_of(s.destination) == s.staged_id; };
  auto is_old = [](const Swap& s) { return s.backup.empty() ? absent(s.destination) : id_of(s.destination) == s.backup_id; };
  bool can_finish =
      may_finish && std::ranges::all_of(swaps, [&](const Swap& s) { return is_new(s) || id_of(s.staged) == s.staged_id; });
  std::string why;
  if (can_finish) {
    for (const auto& s : swaps) {
      if (is_new(s) || ::rename(s.staged.c_str(), s.destination.c_str()) == 0) continue;
      why = "cannot replace " + s.destination.string() + ": " + system_error_text(errno);
      break;
    }
    if (why.empty()) return sync_folders(swaps);
  }
  bool can_undo = std::ranges::all_of(swaps, [&](const Swap& s) {
    return is_old(s) || (is_new(s) && (s.backup.empty() || id_of(s.backup) == s.backup_id));
  });
  if (!can_undo)
    return std::unexpected(why.empty() ? "neither the old nor the new programs are all there" : why);
  for (const auto& s : swaps) {
    if (!is_new(s)) continue;
    int rc = s.backup.empty() ? ::unlink(s.destination.c_str()) : ::rename(s.backup.c_str(), s.destination.c_str());
    if (rc != 0) return std::unexpected("cannot restore " + s.destination.string() + ": " + system_error_text(errno));
  }
  if (auto synced = sync_folders(swaps); !synced) return synced;
  return why.empty() ? std::expected<void, std::string>() : std::unexpected(why);
}

// The record goes first: what is left after it is a plain stale temporary.
void drop_record(const fs::path& record, const std::vector<Swap>& swaps) {
  ::unlink(record.c_str());
  (void)sync_folder(folder_of(record));
  for (const auto& s : swaps) {
    ::unlink(s.staged.c_str());
    if (!s.backup.empty()) ::unlink(s.backup.c_str());
  }
}

}  // namespace

// Several go under a record, written durably before the first rename, that lets the next
// start settle a set a kill cut short.
std::expected<void, std::string> swap_into_place(std::vector<StagedFile>& staged, const fs::path& main_file,
                                                 std::optional<size_t> stop) {
  if (staged.size() == 1) {
    auto& s = staged.front();
    if (::rename(s.file.path().c_str(), s.destination.c_str()) != 0)
      return not_installed("cannot replace " + s.destination.string() + ": " + system_error_text(errno));
    s.file.commit();
    if (auto synced = sync_folder(folder_of(s.destination)); !synced)
      return not_installed("cannot sync " + folder_of(s.destination).string() + ": " + synced.error());
    return {};
  }
  std::vector<Swap> swaps;
  std::vector<TempFile> backups;  // second names for the old files while the set is replaced
  for (auto& s : staged) {
    Swap swap{.destination = fs::absolute(s.destination), .staged = fs::absolute(s.file.path())};
    auto staged_id = id_of(swap.staged);
    if (!staged_id) return not_installed("cannot read " + s.file.path().string());
    swap.staged_id = *staged_id;
    if (s.existed) {
      auto backup = TempFile::beside(s.destination, "previous");
      if (!backup) return not_installed("cannot prepare " + s.destination.string() + ": " + system_error_text(backup.error()));
      backup->fd().reset();
      // link() will not replace: free the unique name it reserved first.
      ::unlink(backup->path().c_str());
      if (::link(s.destination.c_str(), backup->path().c_str()) != 0) {
        int err = errno;
        backup->commit();
        return not_installed("cannot prepare " + s.destination.string() + ": " + system_error_text(err));
      }
      swap.backup = fs::absolute(backup->path());
      backups.push_back(std::move(*backup));
      auto backup_id = id_of(swap.backup);
      if (!backup_id) return not_installed("cannot prepare " + s.destination.string());
      swap.backup_id = *backup_id;
    }
    swaps.push_back(std::move(swap));
  }
  // The staged files and backups must outlive a power cut before a record names them.
  fs::path record = record_path(main_file);
  if (auto synced = sync_folders(swaps); !synced) return not_installed(synced.error());
  if (auto written = write_record(main_file, swaps); !written)
    return not_installed("cannot write beside " + main_file.string() + ": " + written.error());
  // From here the files are the record's: none is removed behind its back.
  for (auto& s : staged) s.file.commit();
  for (auto& b : backups) b.commit();
  for (size_t i = 0; i < swaps.size(); ++i) {
    if (stop && i == *stop) return {};
    if (::rename(swaps[i].staged.c_str(), swaps[i].destination.c_str()) == 0) continue;
    std::string why = "cannot replace " + swaps[i].destination.string() + ": " + system_error_text(errno);
    // Undone now, or, failing that, settled at the next start.
    if (settle(swaps, false)) drop_record(record, swaps);
    return not_installed(why);
  }
  if (stop) return {};
  if (auto synced = sync_folders(swaps); !synced) return not_installed(synced.error());
  // Installed: a record that stays now only settles to this same set.
  drop_record(record, swaps);
  return {};
}

namespace {

// Where a target set keeps its lock, record and temporaries.
struct Places {
  fs::path main_file;                 // resolved
  std::set<fs::path> destinations;    // resolved, absolute
  std::set<fs::path> folders;         // of the destinations as given and resolved
  std::set<std::string> names;        // their file names
};

std::optional<Places> places_of(const std::vector<InstallTarget>& targets) {
  const InstallTarget* main = main_target(targets);
  if (!main) return std::nullopt;
  Places p;
  auto main_file = resolve_destination(main->destination);
  if (!main_file) return std::nullopt;
  p.main_file = *main_file;
  for (const auto& t : targets) {
    p.folders.insert(folder_of(t.destination));
    p.names.insert(t.destination.filename().string());
    auto file = resolve_destination(t.destination);
    if (!file) continue;
    p.destinations.insert(fs::absolute(*file));
    p.folders.insert(folder_of(*file));
    p.names.insert(file->filename().string());
  }
  return p;
}

// Only our own names, only regular files: the folder may be /usr/local/bin.
void remove_stale_temporaries(const Places& places) {
  for (const auto& folder : places.folders) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (!is_temp_name(it->path().filename().string(), places.names)) continue;
      if (id_of(it->path())) ::unlink(it->path().c_str());
    }
  }
}

// The lock, or nothing when another install holds it.
std::expected<std::optional<InstallLock>, std::string> try_lock(const fs::path& main_file) {
  fs::path folder = folder_of(main_file);
  InstallLock lock{Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
  if (!lock.folder) return not_installed("cannot open " + folder.string() + ": " + system_error_text(errno));
  while (::flock(lock.folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::nullopt;
    return not_installed("cannot lock " + folder.string() + ": " + system_error_text(errno));
  }
  return lock;
}

}  // namespace

std::expected<void, std::string> check_install_writable(const std::vector<InstallTarget>& targets) {
  for (const auto& target : targets) {
    fs::path folder = folder_of(target.destination);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
      return std::unexpected("Velmora cannot update itself here: " + folder.string() + " is not writable (" +
                             system_error_text(errno) +
                             "). Update it through your package manager, or download the new version from the website.");
  }
  return {};
}

std::optional<fs::path> unsettled_install(const fs::path& main_file) {
  fs::path record = record_path(main_file);
  if (absent(record)) return std::nullopt;
  return record;
}

std::expected<InstallLock, std::string> lock_install(const std::vector<InstallTarget>& targets) {
  auto places = places_of(targets);
  if (!places) return not_installed(std::string("no destination for \"") + kMainMember + "\"");
  auto lock = try_lock(places->main_file);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return not_installed("another update is being installed");
  return std::move(**lock);
}

std::expected<void, std::string> recover_install(const std::vector<InstallTarget>& targets, const InstallLock&) {
  auto places = places_of(targets);
  if (!places) return {};
  fs::path record = record_path(places->main_file);
  auto swaps = read_record(record, places->destinations);
  if (!swaps) return std::unexpected(swaps.error());
  if (*swaps) {
    if (auto settled = settle(**swaps, true); !settled) return not_recovered(settled.error());
    drop_record(record, **swaps);
  }
  remove_stale_temporaries(*places);
  return {};
}

std::expected<void, std::string> finish_interrupted_install(const std::vector<InstallTarget>& targets) {
  auto places = places_of(targets);
  // Nothing of ours can be in a folder we cannot write (a package manager's install).
  if (!places || ::access(folder_of(places->main_file).c_str(), W_OK | X_OK) != 0) return {};
  auto lock = try_lock(places->main_file);
  if (!lock || !*lock) return {};  // another install runs: it leaves the folder clean itself
  return recover_install(targets, **lock);
}

}  // namespace velmora
