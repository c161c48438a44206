// The one way the core writes its own files: a temporary file beside the target, flushed,
// then renamed over it, so a reader never sees half a file and a failed write never
// changes the target.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora {

std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string text);

// Reads at most `limit` + 1 bytes, so a caller can tell "too large" even for a pipe or a
// device, whose size the metadata does not give. The error is the system's text.
std::expected<std::string, std::string> read_file_bounded(const std::filesystem::path& path, size_t limit);

// The operating system's text for an errno value.
std::string system_error_text(int err);

}  // namespace velmora
