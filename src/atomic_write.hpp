// The one way the core writes its own files: a temporary file beside the target, flushed,
// then renamed over it, so a reader never sees half a file and a failed write never
// changes the target.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora {

std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string text);

// The operating system's text for an errno value.
std::string system_error_text(int err);

}  // namespace velmora
