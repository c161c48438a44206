#include "update/package.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "update/archive_api.hpp"
#include "update/http.hpp"
#include "base/json.hpp"
#include "base/read_file.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxEntries = 10000;
// What TempFile::beside tags our temporaries with: the download, the staged members,
// the backups of the old ones and the record being written.
constexpr const char* kTempTags[] = {"download", "update", "previous", "record"};

std::unexpected<std::string> refused(const std::string& why) {
  return std::unexpected("Update package refused: " + why);
}
std::unexpected<std::string> not_installed(const std::string& why) {
  return std::unexpected("Could not install the update: " + why);
}
std::unexpected<std::string> not_recovered(const std::string& why) {
  return std::unexpected("Could not finish the interrupted update: " + why);
}

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// The file a destination names: a link is followed, so the file itself is replaced.
std::expected<fs::path, std::string> resolve(const fs::path& destination) {
  std::error_code ec;
  bool link = fs::is_symlink(destination, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec.message());
  if (!link) return destination;
  fs::path file = fs::canonical(destination, ec);
  if (ec) return std::unexpected(ec.message());
  return file;
}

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

struct Staged {
  const InstallTarget* target = nullptr;
  fs::path destination;  // links followed: the file itself is replaced
  bool existed = false;
  mode_t mode = 0755;
  TempFile file;
  TempFile backup;  // a second name for the old file, while several are replaced
};

// "./velmora" and "velmora" are one member; answers "" for the archive's own "./".
std::string member_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  return std::string(name);
}

bool has_parent_step(std::string_view name) {
  while (!name.empty()) {
    size_t end = name.find('/');
    if (name.substr(0, end) == "..") return true;
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return false;
}

std::expected<void, std::string> sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(system_error_text(errno));
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return std::unexpected(system_error_text(errno));
  return {};
}

std::expected<void, std::string> write_all(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error_text(errno));
    done += static_cast<size_t>(n);
  }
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
  if (auto w = write_all(temp->fd().get(), text.data(), text.size()); !w) return std::unexpected(w.error());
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

// Renames every staged file into place. Several go under a record, written durably before
// the first rename, that lets the next start settle a set a kill cut short. `stop` (tests)
// plays that kill after so many renames.
std::expected<void, std::string> commit_all(std::vector<Staged>& staged, const fs::path& main_file,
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
      s.backup = std::move(*backup);
      swap.backup = fs::absolute(s.backup.path());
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
  for (auto& s : staged) {
    s.file.commit();
    s.backup.commit();
  }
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
  auto main_file = resolve(main->destination);
  if (!main_file) return std::nullopt;
  p.main_file = *main_file;
  for (const auto& t : targets) {
    p.folders.insert(folder_of(t.destination));
    p.names.insert(t.destination.filename().string());
    auto file = resolve(t.destination);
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

namespace {

std::expected<void, std::string> install(int package_fd, const std::vector<InstallTarget>& targets,
                                         uint64_t max_extracted, std::optional<size_t> stop) {
  std::vector<Staged> staged;
  staged.reserve(targets.size());
  bool has_main = false;
  for (const auto& target : targets) {
    has_main = has_main || target.member == kMainMember;
    for (const auto& s : staged)
      if (s.target->member == target.member) return not_installed("two destinations for \"" + target.member + "\"");
    // A destination that is not there yet is created; only a link is followed.
    auto file = resolve(target.destination);
    if (!file) return not_installed("cannot resolve " + target.destination.string() + ": " + file.error());
    Staged s{.target = &target, .destination = *file};
    struct stat st {};
    if (::stat(s.destination.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return not_installed(s.destination.string() + " is not a regular file");
      s.existed = true;
      s.mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return not_installed("cannot read " + s.destination.string() + ": " + system_error_text(errno));
    }
    staged.push_back(std::move(s));
  }
  if (!has_main) return not_installed(std::string("no destination for \"") + kMainMember + "\"");
  for (const auto& s : staged) {
    // Replacing files a record names would lose what it needs to settle them.
    fs::path record = record_path(s.destination);
    if (s.target->member == kMainMember && !absent(record))
      return not_installed("an interrupted update is not settled yet (" + record.string() + ")");
  }

  if (::lseek(package_fd, 0, SEEK_SET) != 0) return not_installed("cannot read the package: " + system_error_text(errno));
  auto opened = archive_api();
  if (!opened) return not_installed(opened.error());
  const ArchiveApi& api = **opened;
  std::unique_ptr<archive, decltype(api.read_free)> a(api.read_new(), api.read_free);
  if (!a) return not_installed("out of memory");
  api.support_filter_gzip(a.get());
  api.support_format_tar(a.get());
  auto damaged = [&] {
    const char* why = api.error_string(a.get());
    return refused(std::string("not a readable .tar.gz (") + (why ? why : "unknown error") + ")");
  };
  if (api.read_open_fd(a.get(), package_fd, 1 << 16) != ARCHIVE_OK) return damaged();

  std::set<std::string> seen;
  uint64_t total = 0;
  std::vector<char> buf(1 << 16);
  for (size_t entries = 0;; ++entries) {
    archive_entry* entry = nullptr;
    int rc = api.read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return damaged();
    if (entries >= kMaxEntries) return refused("more than " + std::to_string(kMaxEntries) + " entries");
    const char* raw_name = api.entry_pathname(entry);
    if (!raw_name) return refused("an entry has no name");
    std::string_view raw(raw_name);
    std::string name = member_name(raw);
    if (raw.starts_with('/')) return refused("absolute path \"" + std::string(raw) + "\"");
    if (has_parent_step(name)) return refused("path with \"..\": \"" + std::string(raw) + "\"");
    if (api.entry_hardlink(entry)) return refused("\"" + name + "\" is a link");
    auto type = api.entry_filetype(entry);
    if (type == AE_IFDIR) continue;
    if (type == AE_IFLNK) return refused("\"" + name + "\" is a link");
    if (type != AE_IFREG) return refused("\"" + name + "\" is not a regular file");
    if (!seen.insert(name).second) return refused("\"" + name + "\" appears twice");
    auto size = api.entry_size_is_set(entry) ? static_cast<uint64_t>(api.entry_size(entry)) : 0;
    if (size > max_extracted - total) return refused("its contents are larger than " + size_text(max_extracted));
    total += size;

    Staged* s = nullptr;
    for (auto& candidate : staged)
      if (candidate.target->member == name) s = &candidate;
    if (!s) {
      if (api.read_data_skip(a.get()) != ARCHIVE_OK) return damaged();
      continue;
    }
    if (size == 0) return refused("\"" + name + "\" is empty");
    auto temp = TempFile::beside(s->destination, "update");
    if (!temp) return not_installed("cannot write beside " + s->destination.string() + ": " + system_error_text(temp.error()));
    s->file = std::move(*temp);
    uint64_t written = 0;
    for (;;) {
      la_ssize_t n = api.read_data(a.get(), buf.data(), buf.size());
      if (n < 0) return damaged();
      if (n == 0) break;
      written += static_cast<uint64_t>(n);
      if (written > size) return refused("\"" + name + "\" is longer than its header says");
      if (auto w = write_all(s->file.fd().get(), buf.data(), static_cast<size_t>(n)); !w)
        return not_installed("cannot write " + s->file.path().string() + ": " + w.error());
    }
    if (::fchmod(s->file.fd().get(), s->mode) != 0 || ::fsync(s->file.fd().get()) != 0 || s->file.fd().close() != 0)
      return not_installed("cannot write " + s->file.path().string() + ": " + system_error_text(errno));
  }

  auto targeted = [&](std::string_view member) {
    return std::ranges::any_of(staged, [&](const Staged& s) { return s.target->member == member; });
  };
  auto held = [&](std::string_view member) {
    return std::ranges::any_of(staged, [&](const Staged& s) { return s.target->member == member && !s.file.empty(); });
  };
  if (!held(kMainMember)) return refused(std::string("it does not hold \"") + kMainMember + "\"");
  for (auto [a, b] : kBoundMembers) {
    if (!targeted(a) || !targeted(b) || held(a) == held(b)) continue;
    auto [has, lacks] = held(a) ? std::pair(a, b) : std::pair(b, a);
    return refused(std::string("it holds \"") + has + "\" but not \"" + lacks + "\"");
  }
  std::erase_if(staged, [](const Staged& s) { return s.file.empty(); });
  fs::path main_file;
  for (const auto& s : staged)
    if (s.target->member == kMainMember) main_file = s.destination;
  return commit_all(staged, main_file, stop);
}

}  // namespace

std::expected<void, std::string> install_package(int package_fd, const std::vector<InstallTarget>& targets,
                                                 uint64_t max_extracted) {
  return install(package_fd, targets, max_extracted, std::nullopt);
}

std::expected<void, std::string> install_package_cut_short(int package_fd, const std::vector<InstallTarget>& targets,
                                                           size_t renames) {
  return install(package_fd, targets, kExtractLimit, renames);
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
