// Putting staged programs in the place of the installed ones: all or none, even across a
// kill or a power cut. Several files are renamed under a durable record beside "velmora",
// which the next start settles; one install at a time holds the lock on its folder.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"

namespace velmora {

// The package's main program: a package without it is refused.
inline constexpr const char* kMainMember = "velmora";

// One member of the package ("velmora", "velmora-desktop") and the file it replaces.
struct InstallTarget {
  std::string member;
  std::filesystem::path destination;
};

// Refuses, before anything is downloaded, a destination whose folder cannot be written
// (a package manager's install, a read-only mount): the message says so and sends the
// user to the package manager or the download link.
std::expected<void, std::string> check_install_writable(const std::vector<InstallTarget>& targets);

// Held from before an update's download until it is installed, by one process at a time: a
// lock on the folder of "velmora". Refused at once when another install holds it.
struct InstallLock {
  Fd folder;
};
std::expected<InstallLock, std::string> lock_install(const std::vector<InstallTarget>& targets);

// With the lock held: an install cut short between its renames (a kill, a power cut) is
// finished or undone, so the programs are the whole old set or the whole new set, and the
// temporaries of interrupted updates (".velmora.download-XXXXXX" and the like, only those
// of the targets' names, never a link) are removed from the targets' folders. An error
// when the record of a cut-short install cannot be settled: everything is then kept.
std::expected<void, std::string> recover_install(const std::vector<InstallTarget>& targets, const InstallLock& lock);

// At start: recover_install unless an install runs right now elsewhere, or the folder of
// "velmora" is not ours to write; then there is nothing to do.
std::expected<void, std::string> finish_interrupted_install(const std::vector<InstallTarget>& targets);

// The file a destination names: a link is followed, so the file itself is replaced.
std::expected<std::filesystem::path, std::string> resolve_destination(const std::filesystem::path& destination);

// The record an install cut short left beside the main program, while it is not settled:
// replacing files it names would lose what it needs to settle them.
std::optional<std::filesystem::path> unsettled_install(const std::filesystem::path& main_file);

// A member written and synced beside the file it replaces, under the tag "update".
struct StagedFile {
  std::filesystem::path destination;  // links followed
  bool existed = false;
  TempFile file;
};
// Renames every staged file into place, `main_file` (the resolved "velmora") among them,
// and syncs the folders. On a failure the destinations are as they were. `stop` (tests)
// plays a kill after so many renames, record and temporaries left as it would leave them.
// Errors read "Could not install the update: …".
std::expected<void, std::string> swap_into_place(std::vector<StagedFile>& staged,
                                                 const std::filesystem::path& main_file,
                                                 std::optional<size_t> stop = std::nullopt);

}  // namespace velmora
