// Installing a verified update package: a .tar.gz whose top-level members replace the
// installed programs, each atomically, all or none.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora {

// The package's main program: a package without it is refused.
inline constexpr const char* kMainMember = "velmora";
inline constexpr uint64_t kExtractLimit = 512ull << 20;  // bytes of all members together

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
// member it holds: "velmora" must be there, members without a target are ignored. Every
// member is written to a temporary file beside its destination, with the existing file's
// mode, and synced; only when all are ready are they renamed into place (rolled back if
// one rename fails) and the folders synced. On any failure the destinations are as they
// were and no temporary file is left. Absolute names, "..", links, devices and members
// above `max_extracted` bytes in total refuse the whole package.
std::expected<void, std::string> install_package(int package_fd, const std::vector<InstallTarget>& targets,
                                                 uint64_t max_extracted = kExtractLimit);

}  // namespace velmora
