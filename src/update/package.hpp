// Installing a verified update package: a .tar.gz whose top-level members are unpacked
// beside the installed programs they replace, then swapped into place (swap.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "update/swap.hpp"

namespace velmora {

inline constexpr uint64_t kExtractLimit = 512ull << 20;  // bytes of all members together
// Built together, replaced together: when both are targets, a package that holds one of
// them without the other is refused.
inline constexpr std::pair<const char*, const char*> kBoundMembers[] = {{"velmora-desktop", "velmora-webview.so"}};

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

// Tests only: install_package as a kill after `renames` of its renames into place leaves
// it, record and temporaries included.
std::expected<void, std::string> install_package_cut_short(int package_fd, const std::vector<InstallTarget>& targets,
                                                           size_t renames);

}  // namespace velmora
