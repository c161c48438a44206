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
#include <vector>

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

// One include file to write: its bytes are built here, in git's configuration syntax.
struct IncludeWrite {
  std::string name;
  RulePairs entries;
  std::string profile;  // for messages
  std::expected<void, std::string> result{};
};
// Writes every file under a temporary name beside it and makes each durable, then renames
// them into place and syncs the folder once: a reader sees the old file or the new one,
// never one with a name and no e-mail, and a file that fails (a full disk) leaves its old
// one as it was. Each write's `result` says how it went; messages name its profile.
void write_includes(int dir, const std::filesystem::path& includes, std::vector<IncludeWrite>& writes);

// What a killed sync left: the temporary files of write_include and git's lock files beside
// them.
void remove_include_temporaries(int dir);
// Every include file but `kept`: only regular files of the form the program writes, never
// through a link; anything else found there stays.
void remove_includes_except(int dir, const std::set<std::string>& kept);

}  // namespace velmora
