/*
 * Unpacks the wanted members of a .tar.gz into temporary files beside their destinations, then
 * hands them over as one set to be renamed. install() resolves and checks every destination, walks
 * the archive once, and checks that the set is complete before it calls swap_into_place; until
 * that call no destination is touched. One Staged for each target carries the state between these
 * steps, and an empty TempFile in it means that the archive did not supply the member. The two
 * public functions differ only in the size limit and the point at which renaming stops.
 */
#include "update/package.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "update/archive_api.hpp"
#include "update/http.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxEntries = 10000;

// For faults in the package itself; not_installed is for trouble with the destinations, the system
// or the library.
std::unexpected<std::string> refused(const std::string& why) {
  return std::unexpected("Update package refused: " + why);
}
std::unexpected<std::string> not_installed(const std::string& why) {
  return std::unexpected("Could not install the update: " + why);
}

// Points into the caller's target list, which must outlive it. The mode is the default for a
// destination that does not exist yet.
struct Staged {
  const InstallTarget* target = nullptr;
  mode_t mode = 0755;
  StagedFile file;
};

// "./velmora" and "velmora" are one member; answers "" for the archive's own "./".
std::string member_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  return std::string(name);
}

// Compares whole steps of the path: "a/../b" is caught, "a..b" passes.
bool has_parent_step(std::string_view name) {
  while (!name.empty()) {
    size_t end = name.find('/');
    if (name.substr(0, end) == "..") return true;
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return false;
}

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
    auto file = resolve_destination(target.destination);
    if (!file) return not_installed("cannot resolve " + target.destination.string() + ": " + file.error());
    Staged s{.target = &target, .file = {.destination = *file}};
    struct stat st {};
    const fs::path& destination = s.file.destination;
    // An existing file hands its permission bits, set-user-ID and the like included, to its
    // successor, and the existed flag makes swap_into_place keep a backup when several files are
    // replaced.
    if (::stat(destination.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return not_installed(destination.string() + " is not a regular file");
      s.file.existed = true;
      s.mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
      return not_installed("cannot read " + destination.string() + ": " + system_error_text(errno));
    }
    staged.push_back(std::move(s));
  }
  if (!has_main) return not_installed(std::string("no destination for \"") + kMainMember + "\"");
  // A new set would put its record in the same place, and the names needed to settle the earlier
  // one would be lost.
  for (const auto& s : staged)
    if (auto record = s.target->member == kMainMember ? unsettled_install(s.file.destination) : std::nullopt)
      return not_installed("an interrupted update is not settled yet (" + record->string() + ")");

  // The archive is read from the current offset, and a descriptor just written through stands at
  // its end.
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
  // Counts every header, folders and ignored members too: 10000 entries pass, the next one is
  // refused.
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
    // The name and link checks come before folders and members without a target are passed over,
    // so they hold for the whole archive.
    if (raw.starts_with('/')) return refused("absolute path \"" + std::string(raw) + "\"");
    if (has_parent_step(name)) return refused("path with \"..\": \"" + std::string(raw) + "\"");
    if (api.entry_hardlink(entry)) return refused("\"" + name + "\" is a link");
    auto type = api.entry_filetype(entry);
    if (type == AE_IFDIR) continue;
    if (type == AE_IFLNK) return refused("\"" + name + "\" is a link");
    if (type != AE_IFREG) return refused("\"" + name + "\" is not a regular file");
    // Uses the shortened name, so "./velmora" and "velmora" count as the same member.
    if (!seen.insert(name).second) return refused("\"" + name + "\" appears twice");
    auto size = api.entry_size_is_set(entry) ? static_cast<uint64_t>(api.entry_size(entry)) : 0;
    // Subtracting cannot wrap, since total never exceeds the limit, whereas total + size could.
    // With a limit of 100 and 60 taken, a size of 50 is over the 40 left.
    if (size > max_extracted - total) return refused("its contents are larger than " + size_text(max_extracted));
    total += size;

    Staged* s = nullptr;
    for (auto& candidate : staged)
      if (candidate.target->member == name) s = &candidate;
    if (!s) {
      if (api.read_data_skip(a.get()) != ARCHIVE_OK) return damaged();
      continue;
    }
    // Also refuses a wanted member whose header states no size, as that counts as 0.
    if (size == 0) return refused("\"" + name + "\" is empty");
    TempFile& out = s->file.file;
    // Beside the destination, because a rename works only within one file system.
    auto temp = TempFile::beside(s->file.destination, "update");
    if (!temp) return not_installed("cannot write beside " + s->file.destination.string() + ": " + system_error_text(temp.error()));
    out = std::move(*temp);
    uint64_t written = 0;
    for (;;) {
      la_ssize_t n = api.read_data(a.get(), buf.data(), buf.size());
      if (n < 0) return damaged();
      if (n == 0) break;
      written += static_cast<uint64_t>(n);
      // The limit was checked against the header's size, so holding the data to that size bounds
      // what reaches the disk.
      if (written > size) return refused("\"" + name + "\" is longer than its header says");
      if (int err = write_all(out.fd().get(), buf.data(), static_cast<size_t>(n)))
        return not_installed("cannot write " + out.path().string() + ": " + system_error_text(err));
    }
    // The mode is set before the sync so that both are on disk before any rename, and close is
    // checked because it can still report a failed write.
    if (::fchmod(out.fd().get(), s->mode) != 0 || ::fsync(out.fd().get()) != 0 || out.fd().close() != 0)
      return not_installed("cannot write " + out.path().string() + ": " + system_error_text(errno));
  }

  auto targeted = [&](std::string_view member) {
    return std::ranges::any_of(staged, [&](const Staged& s) { return s.target->member == member; });
  };
  auto held = [&](std::string_view member) {
    return std::ranges::any_of(staged, [&](const Staged& s) { return s.target->member == member && !s.file.file.empty(); });
  };
  if (!held(kMainMember)) return refused(std::string("it does not hold \"") + kMainMember + "\"");
  for (auto [a, b] : kBoundMembers) {
    // Matters only when both are targets. With "velmora-desktop" supplied alone, has is that name
    // and lacks is "velmora-webview.so".
    if (!targeted(a) || !targeted(b) || held(a) == held(b)) continue;
    auto [has, lacks] = held(a) ? std::pair(a, b) : std::pair(b, a);
    return refused(std::string("it holds \"") + has + "\" but not \"" + lacks + "\"");
  }
  std::vector<StagedFile> ready;
  fs::path main_file;
  for (auto& s : staged) {
    // A target the package does not supply keeps its installed file.
    if (s.file.file.empty()) continue;
    // swap_into_place puts its record beside this path, so it must be the resolved one that
    // unsettled_install was asked about.
    if (s.target->member == kMainMember) main_file = s.file.destination;
    ready.push_back(std::move(s.file));
  }
  return swap_into_place(ready, main_file, stop);
}

}  // namespace

std::expected<void, std::string> install_package(int package_fd, const std::vector<InstallTarget>& targets,
                                                 uint64_t max_extracted) {
  return install(package_fd, targets, max_extracted, std::nullopt);
}

std::expected<void, std::string> install_package_cut_short(int package_fd, const std::vector<InstallTarget>& targets,
                                                           size_t renames) {
  // The count takes effect only when several files are replaced; a single one is renamed
  // regardless.
  return install(package_fd, targets, kExtractLimit, renames);
}

}  // namespace velmora
