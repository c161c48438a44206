// The one reader for files that a user or another program can change: never reads more
// than the caller allows, whatever the metadata says.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace velmora {

// Reads at most `limit` + 1 bytes, so a caller can tell "too large" even for a pipe or a
// device, whose size the metadata does not give. The error is the system's text.
std::expected<std::string, std::string> read_file_bounded(const std::filesystem::path& path, size_t limit);

}  // namespace velmora
