// The records that cross the command channel and that the store writes, and their JSON forms.
// A profile's own fields are listed once, in profile_fields.hpp: the JSON below draws on it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "profile.hpp"
#include "profile_fields.hpp"

namespace velmora {

// An HTTPS account the global configuration names (credential.<url>.username).
struct ActiveAccount {
  std::string host;  // the URL, "https://" left out
  std::string username;
  bool managed = false;  // written by Velmora, so an activation may change it
  bool operator==(const ActiveAccount&) const = default;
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
  std::vector<ActiveAccount> accounts;

  bool operator==(const ActiveProfile&) const = default;
};

struct UpdateResult {
  bool success = false;
  std::optional<std::string> error;
  // A success with something that did not follow the profile (an HTTPS account).
  std::optional<std::string> warning;

  static UpdateResult ok() { return {true, std::nullopt, std::nullopt}; }
  static UpdateResult failed(std::string message) { return {false, std::move(message), std::nullopt}; }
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
