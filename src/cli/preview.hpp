// What the window shows about an identity, for the terminal to show the same: the change
// preview before an activation (its rows, the fields left "unchanged" and the count line)
// and the active-identity panel's fields in words.
#pragma once

#include <string>
#include <vector>

#include "models.hpp"

namespace velmora {

struct PreviewRow {
  std::string label;
  std::string current;
  std::string next;  // "unchanged" where activation leaves the setting alone
  bool changed = false;
  bool operator==(const PreviewRow&) const = default;
};

// `current` is what the global configuration holds (nullptr: no record at all). A profile
// that leaves signing alone turns it off when the signing key git has is another profile's
// (`current->signing_key_owner_id`). HTTPS accounts follow the fields, one row per host
// ("Account github.com"): the profile's, then those an earlier activation wrote that go.
std::vector<PreviewRow> change_preview(const ActiveProfile* current, const Profile& chosen);
// "No field differences detected.", "1 field will change.", "<n> fields will change."
std::string change_count_text(const std::vector<PreviewRow>& rows);

struct DetailRow {
  std::string label;
  std::string value;
};
// Editor, Pull, Line endings, Default branch, Push default, Color UI.
std::vector<DetailRow> identity_details(const ActiveProfile& active);

// "Profile "<name>" <rest>", the notices' form.
std::string profile_notice(std::string_view name, std::string_view rest);

}  // namespace velmora
