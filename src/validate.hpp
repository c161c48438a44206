// Field rules for profiles, and the path helpers that turn stored text into what git gets.
// Every rule trims its input of Unicode white space first and counts lengths in UTF-8 bytes.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

using Check = std::expected<void, std::string>;

Check validate_identity(std::string_view name, std::string_view email);
// Taken as written, blanks and all: a description is never given to git.
Check validate_description(std::string_view description);
Check validate_editor(std::string_view editor);
Check validate_autocrlf(std::string_view value);
Check validate_color_ui(std::string_view value);
Check validate_branch_name(std::string_view value);
Check validate_push_default(std::string_view value);
// An "ssh" key may be "key::" and a public key, which the agent holds: checked as one.
Check validate_signing(std::string_view mode, std::string_view key);
// A profile's own signing program (gpg.program or gpg.ssh.program): a name on PATH or a path.
Check validate_signing_program(std::string_view program);
Check validate_ssh_key_path(std::string_view path);
// Also checks that the key names an existing regular file.
Check validate_ssh_key_path_for_apply(std::string_view path);
Check validate_ssh_host(std::string_view host);

// The canonical text of a folder entry ("~/" kept, not expanded) or why it is refused.
std::expected<std::string, std::string> normalize_directory(std::string_view folder);

// A remote address pattern, trimmed, or why it is refused: not empty, no line breaks or
// other control characters (the pattern becomes part of a configuration key), at most 512
// bytes.
std::expected<std::string, std::string> normalize_remote_pattern(std::string_view pattern);

// "~/rest" becomes <home>/rest; anything else, "~" alone included, is answered unchanged.
std::string expand_user_path(std::string_view path);

// The "core.sshCommand" value for a key path.
std::expected<std::string, std::string> build_ssh_command(std::string_view ssh_key);

// A "key::<public key>" signing key: text for the agent, never a path to expand or look at.
bool is_literal_signing_key(std::string_view key);

// The "user.signingkey" value: an SSH public-key path is expanded, a GPG key id or a
// "key::" key never.
std::string signing_key_value(std::string_view mode, std::string_view key);

// One text of a profile, by the words its message uses; an entry of a list (a folder) is
// also named by its own text, as there may be a hundred of them.
struct PlainText {
  std::string_view words;
  std::string_view text;
  bool listed = false;
};

// Refuses a control character or a text-direction override in any of the texts (blanks at
// the ends, a tab or a line feed among them, are trimmed as by every rule): 'Profile "Ana":
// the name contains a control character (U+001B); control characters and text-direction
// overrides are not allowed'. validate_plain_texts (profile_fields.hpp) gathers a profile's.
Check refuse_hidden_controls(std::string_view profile_name, std::span<const PlainText> texts);

}  // namespace velmora
