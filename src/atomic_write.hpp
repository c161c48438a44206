// The one way the core writes its own files: a temporary file beside the target, flushed,
// then renamed over it, so a reader never sees half a file and a failed write never
// changes the target.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora {

// Writes of one target from several threads of this process take turns: they share the
// temporary file's name, and overlapping they would publish a mixture of both texts.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string text);

}  // namespace velmora
