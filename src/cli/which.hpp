// "Who am I here, and why?": the identity git will put on a commit in a folder, asked of git
// itself, and where each part of it comes from: an environment variable, a folder rule of a
// profile, the repository's own configuration, or the global configuration and the profile
// it matches; how the commit is signed, and whether that is the profile's way; where git
// does not apply the folder's profile, and where the commit guard does not run. Outside a
// repository: what a repository created there would get.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "claim.hpp"
#include "own_hooks.hpp"
#include "models.hpp"

namespace velmora {

struct IdentitySource {
  // "environment", "folder-rule", "global", "repository", "worktree", "system", "command",
  // "unset"
  std::string kind = "unset";
  std::string variable;  // environment: the variable's name
  std::string file;      // configuration: the file that holds the value
  bool operator==(const IdentitySource&) const = default;
};

// A remote of the repository that one of a profile's remote patterns matched.
struct RemoteMatch {
  std::string name, url, pattern;
  bool operator==(const RemoteMatch&) const = default;
};

struct IdentityPart {
  std::string value;
  IdentitySource source;
  // The profile this value is of: the one whose include file holds it, or, for a value of
  // the global file itself, the profile the global configuration matches when the value
  // is that profile's. `folder`: the rule's folder that matched.
  std::optional<Profile> profile;
  std::string folder;
  // When the profile's remote rule gave it: which remote matched which pattern, and a
  // folder rule of another profile it won over.
  std::optional<RemoteMatch> remote;
  std::string outranked;
  bool pinned = false;  // written into the repository by `velmora pin` for `profile`
};

// How a commit here is signed, and whether that is the profile's way.
struct SigningReport {
  bool on = false;         // commit.gpgsign as git reads a boolean
  IdentityPart setting;    // commit.gpgsign
  IdentityPart key;        // user.signingkey
  std::string format = "openpgp";
  // The profile the signing is held to (see explain_identity), and what it asks for:
  // nothing when it says nothing about signing.
  std::optional<Profile> profile;
  std::optional<Signing> wanted;
  SigningMatch match = SigningMatch::Agrees;
};

// A working tree that lies in a profile's folder, where no rule of Velmora's was read.
struct UnmatchedFolder {
  Profile profile;
  std::string folder;  // as the profile lists it
  RuleMiss miss;
};

// Which account a push over HTTPS to one of the repository's remotes asks the credential
// helper for, and from where: `credential.<url>.username` as git matches it, or the user the
// address names itself (source kind "address"); no value when nothing names one.
struct PushAccount {
  std::string remote, url;
  IdentityPart account;
};

struct WhichReport {
  std::filesystem::path directory;     // as asked, made absolute
  std::optional<std::string> git_dir;  // nothing: not inside a repository
  IdentityPart author_name, author_email, committer_name, committer_email;
  // The profile behind the identity: the address's, else the name's.
  std::optional<Profile> profile;
  std::string folder;
  std::optional<RemoteMatch> remote;
  SigningReport signing;
  // The profile Velmora's rules give the repository: the rule's include file git read, a
  // pin, or the folder its working tree lies in; never the global configuration's.
  std::optional<Profile> ruled;
  std::optional<UnmatchedFolder> unmatched;
  // The installed guard does not run here: the repository's own hooks folder, and what to
  // say about it.
  std::optional<OwnHooks> own_hooks;
  std::optional<GuardBypass> guard_bypass;
  std::vector<PushAccount> push_accounts;  // one per http(s) remote address
};

std::expected<WhichReport, std::string> explain_identity(const std::filesystem::path& dir);

}  // namespace velmora
