// The one way the core writes its own files: a temporary file beside the target, flushed,
// then renamed over it, so a reader never sees half a file and a failed write never
// changes the target.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace velmora {

// Writes of one target from several threads of this process take turns: they share the
// temporary file's name, and overlapping they would publish a mixture of both texts.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string text);

// Removes what writes cut short by a crash or a kill left in `folder`: temporary files of
// processes that no longer run, and this process's own from before a restart. Start-up
// only, before anything of ours writes. Answers how many it removed.
size_t remove_stale_temporary_files(const std::filesystem::path& folder);

}  // namespace velmora
