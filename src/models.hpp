// The records that cross the command channel and that the store writes, and their JSON forms.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace velmora {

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

  bool operator==(const UpdateProfileInput&) const = default;
};

// What the global git configuration holds now.
struct ActiveProfile {
  std::string name;
  std::string email;
  std::string editor;
  bool pull_rebase = false;
  std::string autocrlf;
  std::string default_branch;
  std::string push_default;
  std::string color_ui;
  std::string ssh_key;
  std::string signing_mode;
  std::string signing_key;
  // The program of the signing format in use: gpg.ssh.program for "ssh", else gpg.program.
  std::string signing_program;
  std::optional<std::string> matched_profile_id;
  std::optional<bool> processing_in_progress;
  std::optional<bool> error;
  std::optional<std::string> message;
  // git could not read the global configuration: its message, and every field empty.
  std::optional<std::string> config_error;
  // The stored profile whose signing key git has, when it is one's: activating a profile
  // that leaves signing alone turns it off.
  std::optional<std::string> signing_key_owner_id;

  bool operator==(const ActiveProfile&) const = default;
};

struct UpdateResult {
  bool success = false;
  std::optional<std::string> error;

  static UpdateResult ok() { return {true, std::nullopt}; }
  static UpdateResult failed(std::string message) { return {false, std::move(message)}; }
  bool operator==(const UpdateResult&) const = default;
};

std::expected<Profile, std::string> profile_from_json(const Json& value);
// One unreadable record makes the whole list unreadable.
std::expected<std::vector<Profile>, std::string> profiles_from_json(const Json& value);
std::expected<UpdateProfileInput, std::string> update_input_from_json(const Json& value);

// Keys in the record's own order, unset fields left out.
OrderedJson to_json(const Profile& p);
OrderedJson to_json(const std::vector<Profile>& list);
OrderedJson to_json(const ActiveProfile& a);
OrderedJson to_json(const UpdateResult& r);
// The generic form: keys in ascending byte order (what the export file writes).
Json to_generic_json(const Profile& p);

UpdateProfileInput to_update_input(const Profile& p);

}  // namespace velmora
