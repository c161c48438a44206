// What a profile asks of a repository beyond the identity git reads from its rules, shared by
// the commit guard and `which`: how its include file says commits are signed, and the
// profile whose folder a working tree lies in where no rule of Velmora's matched (a linked
// worktree of a repository kept elsewhere, or rules left behind by a re-pointed link).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"
#include "models.hpp"

namespace velmora {

// A value as git reads a boolean: true, yes, on or a number other than 0 (any case), or a
// key standing alone with no "=".
bool git_true(std::string_view value, bool no_value = false);

// For a single-quoted shell word.
std::string shell_word(std::string_view text);

struct Signing {
  bool on = false;
  std::string key;                 // user.signingkey; "" leaves the choice to the program
  std::string format = "openpgp";  // gpg.format
};
// What an include file's entries (or what pin writes) say about signing; nothing when they
// hold no commit.gpgsign, as an include file of an older Velmora.
std::optional<Signing> signing_of(const ConfigEntries& entries);

enum class SigningMatch {
  Agrees,
  SignsAnyway,  // the profile does not sign, the commit would be
  OtherKey,     // signed with another key or in another format than the profile's
  Unsigned,     // the profile signs, the commit would not be
};
SigningMatch compare_signing(const Signing& got, const Signing& want);
// "/home/ana/.ssh/sign.pub (ssh)"; with no key, what the program falls back on.
std::string signing_key_text(const Signing& signing);

// The profile whose folder holds a working tree, compared as a "gitdir/i:" rule compares:
// "~/" expanded, case ignored, the folder as written and its resolved path, against the
// tree's top as entered and its resolved path. The innermost folder wins, as its rule would.
struct FolderClaim {
  const Profile* profile = nullptr;  // points into the list given
  std::string folder;                // as the profile lists it
};
std::optional<FolderClaim> folder_claim(const std::vector<Profile>& profiles, const std::filesystem::path& top);

// Why git gave the claimed working tree no rule of the profile's, and what to do about it:
// git decides by where the repository is (`common_dir`); when that lies in the folder too,
// the rules are out of date.
struct RuleMiss {
  bool stale = false;
  // "git decides folder rules by where the repository is: /src/app/.git", or, stale, "the
  // folder rules are out of date"
  std::string why;
  std::string fix;
};
RuleMiss why_no_rule(const FolderClaim& claim, const std::filesystem::path& common_dir);

// Where git stands in a folder, from `git rev-parse --absolute-git-dir --is-inside-work-tree
// --git-common-dir --show-cdup` run there; nothing outside a repository.
struct RepositoryPlace {
  std::filesystem::path git_dir, common_dir;
  std::optional<std::filesystem::path> top;  // the working tree's top as entered; none in a git folder
};
inline constexpr const char* kPlaceArgs[] = {"rev-parse", "--absolute-git-dir", "--is-inside-work-tree",
                                             "--git-common-dir", "--show-cdup"};
std::optional<RepositoryPlace> parse_place(std::string_view output, const std::filesystem::path& dir);

}  // namespace velmora
