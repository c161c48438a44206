/*
 * Unpacks an update archive beside the installed programs and swaps the new files in by renaming.
 * Destinations are resolved first, then the whole archive is read and screened while wanted
 * members go to temporary files, and the renames start after the last entry has been accepted.
 * Each destination's progress lives in one Staged record, whose TempFile members remove their
 * names on destruction unless commit() was called. That is what lets the many early returns leave
 * without cleaning up themselves.
 */
#include "package.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "os_error.hpp"
#include "fd.hpp"
#include "archive_api.hpp"
#include "http.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Counts every entry, folders and ignored members too, so an archive of countless tiny entries
// cannot keep the loop busy.
constexpr size_t kMaxEntries = 10000;

std::unexpected<std::string> refused(const std::string& why) {
  return std::unexpected("Update package refused: " + why);
}
std::unexpected<std::string> not_installed(const std::string& why) {
  return std::unexpected("Could not install the update: " + why);
}

// A bare "velmora" has an empty parent path, which open() and access() would reject, so the
// current folder stands in for it.
fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// The target pointer refers to the caller's list, which must stay unchanged during the install.
// The default mode applies to a destination that does not exist yet.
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

// Compares whole path parts: "a/../b" is caught, while "a..b" is an ordinary name.
bool has_parent_step(std::string_view name) {
  while (!name.empty()) {
    size_t end = name.find('/');
    if (name.substr(0, end) == "..") return true;
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return false;
}

// A rename is sure to survive a power cut only once the folder holding the name is synced. EINVAL
// means that the file system cannot sync a folder, which is no reason to fail.
std::expected<void, std::string> sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(system_error_text(errno));
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return std::unexpected(system_error_text(errno));
  return {};
}

// write() may take fewer bytes than asked or be interrupted by a signal, so it goes on from the
// count already done.
std::expected<void, std::string> write_all(int fd, const char* data, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_error_text(errno));
    done += static_cast<size_t>(n);
  }
  return {};
}

// Renames every staged file into place; when one fails, the ones before it get their old
// file back (or vanish if there was none).
std::expected<void, std::string> commit_all(std::vector<Staged>& staged) {
  // A single file needs no backup: if its rename fails, the old file is still in place.
  bool several = staged.size() > 1;
  if (several) {
    for (auto& s : staged) {
      if (!s.existed) continue;
      auto backup = TempFile::beside(s.destination, "previous");
      if (!backup) return not_installed("cannot prepare " + s.destination.string() + ": " + system_error_text(backup.error()));
      backup->fd().reset();
      // link() will not replace: free the unique name it reserved first.
      ::unlink(backup->path().c_str());
      if (::link(s.destination.c_str(), backup->path().c_str()) != 0) {
        int err = errno;
        // The reserved name is already unlinked and the link was not made, so the TempFile has
        // nothing left to remove and must let go of the name.
        backup->commit();
        return not_installed("cannot prepare " + s.destination.string() + ": " + system_error_text(err));
      }
      s.backup = std::move(*backup);
    }
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    // The temporary file lies in the destination's own folder, so rename() replaces the old file
    // in one step. The commit that follows keeps the destructor from removing a name that has
    // moved.
    if (::rename(staged[i].file.path().c_str(), staged[i].destination.c_str()) == 0) {
      staged[i].file.commit();
      continue;
    }
    // Saved at once, because the rollback's own calls may overwrite errno before the message is
    // built.
    int err = errno;
    // Walks back from the file before the failed one: with i = 2 it restores 1 and then 0, and
    // with i = 0 nothing has been replaced and it does not run.
    for (size_t j = i; j-- > 0;) {
      auto& done = staged[j];
      if (done.existed) {
        // Moved back, or if that fails, kept under its hidden name: never lost.
        ::rename(done.backup.path().c_str(), done.destination.c_str());
        done.backup.commit();
      } else {
        ::unlink(done.destination.c_str());
      }
    }
    return not_installed("cannot replace " + staged[i].destination.string() + ": " + system_error_text(err));
  }
  std::set<fs::path> folders;
  for (auto& s : staged) folders.insert(folder_of(s.destination));
  for (const auto& folder : folders)
    if (auto synced = sync_folder(folder); !synced)
      return not_installed("cannot sync " + folder.string() + ": " + synced.error());
  return {};  // the backups' destructors drop the old files' second names
}

}  // namespace

// Looks at the folder and not at the program file, because creating and renaming files there needs
// write and search permission on the folder, whatever the old file's mode is.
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

std::expected<void, std::string> install_package(int package_fd, const std::vector<InstallTarget>& targets,
                                                 uint64_t max_extracted) {
  std::vector<Staged> staged;
  staged.reserve(targets.size());
  bool has_main = false;
  for (const auto& target : targets) {
    has_main = has_main || target.member == kMainMember;
    for (const auto& s : staged)
      if (s.target->member == target.member) return not_installed("two destinations for \"" + target.member + "\"");
    Staged s{.target = &target, .destination = target.destination};
    // A destination that is not there yet is created; only a link is followed.
    std::error_code ec;
    bool link = fs::is_symlink(s.destination, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return not_installed("cannot resolve " + target.destination.string() + ": " + ec.message());
    // Following the link replaces the program it points to and leaves the link itself in place. A
    // link whose target is missing fails here, since canonical() needs an existing path.
    if (link) s.destination = fs::canonical(s.destination, ec);
    if (link && ec) return not_installed("cannot resolve " + target.destination.string() + ": " + ec.message());
    struct stat st {};
    if (::stat(s.destination.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return not_installed(s.destination.string() + " is not a regular file");
      s.existed = true;
      // Keeps the permission bits together with setuid, setgid and sticky, and drops the file type
      // bits.
      s.mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return not_installed("cannot read " + s.destination.string() + ": " + system_error_text(errno));
    }
    staged.push_back(std::move(s));
  }
  if (!has_main) return not_installed(std::string("no destination for \"") + kMainMember + "\"");

  // The descriptor may have been read or written before, and libarchive starts at its current
  // offset.
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return not_installed("cannot read the package: " + system_error_text(errno));
  auto opened = archive_api();
  if (!opened) return not_installed(opened.error());
  const ArchiveApi& api = **opened;
  std::unique_ptr<archive, decltype(api.read_free)> a(api.read_new(), api.read_free);
  if (!a) return not_installed("out of memory");
  // Just gzip and tar are enabled, so an archive in another format or compression is not
  // recognised and is refused as damaged.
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
    // The counter starts at 0, so 10000 entries pass and the next one is refused.
    if (entries >= kMaxEntries) return refused("more than " + std::to_string(kMaxEntries) + " entries");
    const char* raw_name = api.entry_pathname(entry);
    if (!raw_name) return refused("an entry has no name");
    std::string_view raw(raw_name);
    std::string name = member_name(raw);
    if (raw.starts_with('/')) return refused("absolute path \"" + std::string(raw) + "\"");
    if (has_parent_step(name)) return refused("path with \"..\": \"" + std::string(raw) + "\"");
    // A hard link is not a file type of its own, so it has to be asked for apart from the type
    // checks below.
    if (api.entry_hardlink(entry)) return refused("\"" + name + "\" is a link");
    auto type = api.entry_filetype(entry);
    if (type == AE_IFDIR) continue;
    if (type == AE_IFLNK) return refused("\"" + name + "\" is a link");
    if (type != AE_IFREG) return refused("\"" + name + "\" is not a regular file");
    // Uses the shortened name, so "./velmora" and "velmora" clash here and cannot both be written
    // for one target.
    if (!seen.insert(name).second) return refused("\"" + name + "\" appears twice");
    auto size = api.entry_size_is_set(entry) ? static_cast<uint64_t>(api.entry_size(entry)) : 0;
    // The total stays at or below the limit, so the subtraction cannot wrap, whereas adding first
    // could overflow. With a limit of 512 MiB and 500 MiB counted, a member of 20 MiB exceeds the
    // remaining 12 and is refused. Ignored members count too.
    if (size > max_extracted - total) return refused("its contents are larger than " + size_text(max_extracted));
    total += size;

    Staged* s = nullptr;
    for (auto& candidate : staged)
      if (candidate.target->member == name) s = &candidate;
    if (!s) {
      if (api.read_data_skip(a.get()) != ARCHIVE_OK) return damaged();
      continue;
    }
    // Also catches a header that gives no size, which was read as 0 above.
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
      // The size limit was checked against the header's figure, so data beyond that figure must
      // stop before it is written.
      if (written > size) return refused("\"" + name + "\" is longer than its header says");
      if (auto w = write_all(s->file.fd().get(), buf.data(), static_cast<size_t>(n)); !w)
        return not_installed("cannot write " + s->file.path().string() + ": " + w.error());
    }
    // The data reaches the disk before any rename, so a crash cannot leave the program's name on a
    // half-written file. Closing is checked as well, since some file systems report write errors
    // only then.
    if (::fchmod(s->file.fd().get(), s->mode) != 0 || ::fsync(s->file.fd().get()) != 0 || s->file.fd().close() != 0)
      return not_installed("cannot write " + s->file.path().string() + ": " + system_error_text(errno));
  }

  // Drops targets the package has no member for, so their installed files stay as they are and are
  // not renamed over.
  std::erase_if(staged, [](const Staged& s) { return s.file.empty(); });
  bool main_found = false;
  for (const auto& s : staged) main_found = main_found || s.target->member == kMainMember;
  if (!main_found) return refused(std::string("it does not hold \"") + kMainMember + "\"");
  return commit_all(staged);
}

}  // namespace velmora
