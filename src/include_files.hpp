// The include files of the folder rules, in "includes" of the data folder, as files: the
// folder opened so that nothing planted in its place is written to or cleaned, each file
// written atomically, a record of what was last written (a file nobody touched since is
// not written again), and the clean-up of what a sync cut short or no profile needs.
// Called with the writer lock held.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/json.hpp"
#include "rule_keys.hpp"

namespace velmora {

// Refuses a link in the folder's place, anything but a folder, and another user's folder.
std::expected<Fd, std::string> open_includes(const std::filesystem::path& includes);

// What the program last wrote into an include file, and how that file looked right after.
struct WrittenInclude {
  RulePairs entries;
  Json stamp;  // size, modification time and inode, as fstatat gives them
  bool operator==(const WrittenInclude&) const = default;
};
using WrittenIncludes = std::map<std::string, WrittenInclude>;  // by file name
WrittenIncludes load_written_includes(const std::filesystem::path& data);
// Best effort: without the record, files are only written again.
void save_written_includes(const std::filesystem::path& data, const WrittenIncludes& files);
// The stamp of a regular file in the folder, nothing for anything else.
std::optional<Json> include_stamp(int dir, const std::string& name);

// Builds the file under a temporary name beside it, then renames it into place: a reader
// sees the old file or the new one, never one with a name and no e-mail, and a failure
// (a full disk) leaves the old one as it was. Messages name `profile`.
std::expected<void, std::string> write_include(int dir, const std::filesystem::path& includes, const std::string& name,
                                               const RulePairs& entries, std::string_view profile);

// What a killed sync left: the temporary files of write_include and git's lock files beside
// them.
void remove_include_temporaries(int dir);
// Every include file but `kept`: only regular files of the form the program writes, never
// through a link; anything else found there stays.
void remove_includes_except(int dir, const std::set<std::string>& kept);

}  // namespace velmora
