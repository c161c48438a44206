// The one reader for files that a user or another program can change: never reads more
// than the caller allows, whatever the metadata says.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace velmora {

// Reads at most `limit` + 1 bytes of a regular file, so a caller can tell "too large"
// whatever the metadata says. Anything but a regular file (a named pipe, a folder, a
// device) is refused with what was found there; otherwise the error is the system's text.
std::expected<std::string, std::string> read_file_bounded(const std::filesystem::path& path, size_t limit);

}  // namespace velmora
