// Installing a verified update package: a .tar.gz whose top-level members replace the
// installed programs, each atomically, all or none, even across a kill or a power cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.hpp"

namespace velmora {

// The package's main program: a package without it is refused.
inline constexpr const char* kMainMember = "velmora";
inline constexpr uint64_t kExtractLimit = 512ull << 20;  // bytes of all members together
// Built together, replaced together: when both are targets, a package that holds one of
// them without the other is refused.
inline constexpr std::pair<const char*, const char*> kBoundMembers[] = {{"velmora-desktop", "velmora-webview.so"}};

// One member of the package ("velmora", "velmora-desktop") and the file it replaces.
struct InstallTarget {
  std::string member;
  std::filesystem::path destination;
};

// Refuses, before anything is downloaded, a destination whose folder cannot be written
// (a package manager's install, a read-only mount): the message says so and sends the
// user to the package manager or the download link.
std::expected<void, std::string> check_install_writable(const std::vector<InstallTarget>& targets);

// Reads the package behind `package_fd` (from offset 0) and replaces each destination whose
// member it holds: "velmora" must be there, members without a target are ignored, and of
// kBoundMembers both or neither. Every member is written to a temporary file beside its
// destination, with the existing file's mode, and synced; only when all are ready are they
// renamed into place and the folders synced. Several files are renamed under a durable
// record beside "velmora" (see finish_interrupted_install); a failed rename undoes the ones
// before it. On any failure the destinations are as they were and no temporary file is
// left. Absolute names, "..", links, devices and members above `max_extracted` bytes in
// total refuse the whole package. The caller holds the install lock.
std::expected<void, std::string> install_package(int package_fd, const std::vector<InstallTarget>& targets,
                                                 uint64_t max_extracted = kExtractLimit);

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

// Tests only: install_package as a kill after `renames` of its renames into place leaves
// it, record and temporaries included.
std::expected<void, std::string> install_package_cut_short(int package_fd, const std::vector<InstallTarget>& targets,
                                                           size_t renames);

}  // namespace velmora
