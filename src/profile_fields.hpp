// A profile's fields, each listed once: its JSON key, the words messages call it by, where it
// lives in Profile and in what an activation carries, and its own rule. The records' JSON
// (models.cpp), the export's generic form, to_update_input, the plain-text check and the
// store's field rules all walk this table, in its order, which is the stored record's key
// order. A new field is one line here; what it makes git do is its own code.
#pragma once

#include <algorithm>

#include "profile.hpp"
#include "validate.hpp"

namespace velmora {

struct ProfileField {
  const char* key;
  // "SSH key path": 'the SSH key path contains …'; a list's words name each of its entries.
  // A flag holds no text to name.
  std::string_view words;
  // Where it lives in Profile, by kind: exactly one is set.
  std::string Profile::*required = nullptr;
  std::optional<std::string> Profile::*text = nullptr;
  std::optional<bool> Profile::*flag = nullptr;
  std::optional<std::vector<std::string>> Profile::*list = nullptr;
  std::optional<std::vector<Account>> Profile::*accounts = nullptr;
  // What an activation carries of it, if anything: a text as "" when the profile has none.
  std::string UpdateProfileInput::*input_text = nullptr;
  std::optional<bool> UpdateProfileInput::*input_flag = nullptr;
  std::vector<Account> UpdateProfileInput::*input_accounts = nullptr;
  // Checked on a text that is set. Rules that read two fields together (the identity, the
  // signing mode and key) and the lists' own rules are the store's, beside this table.
  Check (*rule)(std::string_view) = nullptr;
};

inline constexpr ProfileField kProfileFields[] = {
    {.key = "id", .words = "id", .required = &Profile::id},
    {.key = "name", .words = "name", .required = &Profile::name, .input_text = &UpdateProfileInput::name},
    {.key = "email", .words = "email", .required = &Profile::email, .input_text = &UpdateProfileInput::email},
    {.key = "description", .words = "description", .text = &Profile::description, .rule = validate_description},
    {.key = "editor", .words = "editor", .text = &Profile::editor,
     .input_text = &UpdateProfileInput::editor, .rule = validate_editor},
    {.key = "pullRebase", .flag = &Profile::pull_rebase, .input_flag = &UpdateProfileInput::pull_rebase},
    {.key = "autocrlf", .words = "autocrlf value", .text = &Profile::autocrlf,
     .input_text = &UpdateProfileInput::autocrlf, .rule = validate_autocrlf},
    {.key = "defaultBranch", .words = "default branch", .text = &Profile::default_branch,
     .input_text = &UpdateProfileInput::default_branch, .rule = validate_branch_name},
    {.key = "pushDefault", .words = "push.default value", .text = &Profile::push_default,
     .input_text = &UpdateProfileInput::push_default, .rule = validate_push_default},
    {.key = "colorUi", .words = "color.ui value", .text = &Profile::color_ui,
     .input_text = &UpdateProfileInput::color_ui, .rule = validate_color_ui},
    {.key = "sshKey", .words = "SSH key path", .text = &Profile::ssh_key,
     .input_text = &UpdateProfileInput::ssh_key, .rule = validate_ssh_key_path},
    {.key = "signingMode", .words = "signing mode", .text = &Profile::signing_mode,
     .input_text = &UpdateProfileInput::signing_mode},
    {.key = "signingKey", .words = "signing key", .text = &Profile::signing_key,
     .input_text = &UpdateProfileInput::signing_key},
    {.key = "signingProgram", .words = "signing program", .text = &Profile::signing_program,
     .input_text = &UpdateProfileInput::signing_program, .rule = validate_signing_program},
    {.key = "directories", .words = "folder", .list = &Profile::directories},
    {.key = "remotes", .words = "remote address", .list = &Profile::remotes},
    {.key = "accounts", .words = "account", .accounts = &Profile::accounts,
     .input_accounts = &UpdateProfileInput::accounts},
};

// What the compiler holds every line to: one member, an activation's of the same kind,
// words for every text. (That a rule sits only on a text is the models test's to see: a
// function's address is no constant to GCC once the sanitizers instrument it.)
constexpr bool well_formed(const ProfileField& f) {
  int kinds = (f.required != nullptr) + (f.text != nullptr) + (f.flag != nullptr) + (f.list != nullptr) +
              (f.accounts != nullptr);
  bool input_fits =
      (!f.input_text || f.required || f.text) && (!f.input_flag || f.flag) && (!f.input_accounts || f.accounts);
  return kinds == 1 && input_fits && f.key && (f.flag || !f.words.empty());
}
static_assert(std::ranges::all_of(kProfileFields, well_formed));

// Refuses a control character or a text-direction override in any text of the profile, its
// folders and remote addresses included (refuse_hidden_controls). Run after the fields' own
// rules, whose messages for what they refuse come first.
Check validate_plain_texts(const Profile& profile);
// The same for every text an activation writes.
Check validate_plain_texts(const UpdateProfileInput& input);

}  // namespace velmora
