// A saved profile and what its activation applies: plain records. Their fields, with the
// JSON keys and the words messages use for them, are listed in profile_fields.hpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// An account a profile pushes as over HTTPS: git asks the credential helper for `username`
// on `host` ("github.com", "github.com/acme", "git.example:8443", or a full "http://…" URL).
struct Account {
  std::string host;
  std::string username;
  bool operator==(const Account&) const = default;
};

// One saved git identity. Optional fields are three-valued: not set, empty, or a value.
struct Profile {
  std::string id;
  std::string name;
  std::string email;
  std::optional<std::string> description;
  std::optional<std::string> editor;
  std::optional<bool> pull_rebase;
  std::optional<std::string> autocrlf;
  std::optional<std::string> default_branch;
  std::optional<std::string> push_default;
  std::optional<std::string> color_ui;
  std::optional<std::string> ssh_key;
  std::optional<std::string> signing_mode;
  std::optional<std::string> signing_key;
  // What git signs with instead of gpg or ssh-keygen (a password manager's signer).
  std::optional<std::string> signing_program;
  std::optional<std::vector<std::string>> directories;
  // Remote address patterns in git's own form ("git@github.com:acme/**"): every repository
  // with a remote that matches one commits as this profile, wherever it lives.
  std::optional<std::vector<std::string>> remotes;
  std::optional<std::vector<Account>> accounts;

  bool operator==(const Profile&) const = default;
};

// What an activation applies. Every text is always set; an absent key reads as "".
struct UpdateProfileInput {
  std::string name;
  std::string email;
  std::string editor;
  std::optional<bool> pull_rebase;
  std::string autocrlf;
  std::string default_branch;
  std::string push_default;
  std::string color_ui;
  std::string ssh_key;
  std::string signing_mode;
  std::string signing_key;
  std::string signing_program;
  std::vector<Account> accounts;

  bool operator==(const UpdateProfileInput&) const = default;
};

}  // namespace velmora
