// What the window shows about an identity, for the terminal to show the same: the change
// preview before an activation (its rows in the editor's words, "Not changed" for every row
// the activation leaves as it is, and the count line) and the active-identity panel's fields.
#pragma once

#include <string>
#include <vector>

#include "models.hpp"

namespace velmora {

struct PreviewRow {
  std::string label;
  std::string current;  // in words: "Merge", "Visual Studio Code", "Not set"
  std::string next;     // "Not changed" where activation leaves the setting as it is
  bool changed = false;
  bool operator==(const PreviewRow&) const = default;
};

// `current` is what the global configuration holds (nullptr: no record at all). A profile
// that leaves signing alone turns it off when the signing key git has is another profile's
// (`current->signing_key_owner_id`). HTTPS accounts follow the fields, one row per host
// ("Account github.com"): the profile's, then those an earlier activation wrote that go.
// `ssh_key_missing`: the profile's key file is not there, so the activation writes no key.
std::vector<PreviewRow> change_preview(const ActiveProfile* current, const Profile& chosen, bool ssh_key_missing = false);
// "Nothing will change.", "1 setting will change.", "<n> settings will change."
std::string change_count_text(const std::vector<PreviewRow>& rows);

struct DetailRow {
  std::string label;
  std::string value;
};
// Editor, When pulling, Line endings, First branch, When pushing, Colour output.
std::vector<DetailRow> identity_details(const ActiveProfile& active);

// "Profile "<name>" <rest>", the notices' form.
std::string profile_notice(std::string_view name, std::string_view rest);

}  // namespace velmora
