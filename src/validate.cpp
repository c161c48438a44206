/*
 * Checks the text fields of a profile and turns stored paths and keys into the values git is
 * given. The validators return an empty success or a message for the user, and several let an
 * empty value pass as "not set". The normalizing functions return the cleaned text instead.
 * Validation works on a trimmed view and leaves the caller's text unchanged, so code that uses a
 * value must trim it again, as build_ssh_command and signing_key_value do. The rules keep no
 * state, but validate_ssh_key_path_for_apply and path expansion depend on the file system or the
 * home directory.
 */
#include "validate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/paths.hpp"
#include "ssh_public_key.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace {

constexpr size_t kShortLimit = 512;   // names, e-mail, editor, branch, ids, descriptions
constexpr size_t kLongLimit = 1024;   // key paths, signing keys, folders
constexpr size_t kLiteralKeyLimit = 8192;  // "key::" and a public key: RSA keys run long

bool contains_any(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, v) != allowed.end();
}

Check fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

Check validate_identity(std::string_view name_in, std::string_view email_in) {
  auto name = trim(name_in), email = trim(email_in);
  // Tested before the address check, which calls front() and back() and needs a non-empty view.
  if (name.empty() || email.empty()) return fail("Name and email are required");
  if (name.size() > kShortLimit || email.size() > kShortLimit) return fail("Name or email is too long");
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero byte in the set. As a plain C string, "\n\0" would end after the
  // line feed and a zero byte in the name would pass.
  if (contains_any(name, "\n\0"sv) || contains_any(email, "\n\0"sv))
    return fail("Invalid characters in name or email");
  // Only the place of "@" matters: "a@b" passes, "@b" and "a@" do not.
  if (email.find('@') == std::string_view::npos || email.front() == '@' || email.back() == '@')
    return fail("Invalid email address");
  return {};
}

Check validate_description(std::string_view description) {
  if (description.size() > kShortLimit) return fail("Description is too long");
  // Line breaks are allowed here; only a zero byte is refused.
  if (description.find('\0') != std::string_view::npos) return fail("Invalid description");
  return {};
}

Check validate_editor(std::string_view editor_in) {
  // Any command git may run as core.editor (emacs, nvim, "code --wait"); the window's presets
  // are names of such commands. git runs it through the shell, as the user's own would be.
  auto editor = trim(editor_in);
  if (editor.size() > kLongLimit) return fail("Editor command is too long (max 1024 bytes)");
  if (any_code_point(editor, is_control_char)) return fail("Invalid characters in editor command");
  return {};
}

Check validate_autocrlf(std::string_view value) {
  // The empty string is in the list so that an unset field passes. The same holds for the two
  // rules below.
  if (one_of(trim(value), {"", "true", "false", "input"})) return {};
  return fail("Invalid autocrlf value: use true, false or input");
}

Check validate_color_ui(std::string_view value) {
  if (one_of(trim(value), {"", "auto", "always", "never"})) return {};
  return fail("Invalid color.ui value: use auto, always or never");
}

Check validate_push_default(std::string_view value) {
  // "tracking" is git's older synonym for "upstream": accepted, but not offered in the message.
  if (one_of(trim(value), {"", "simple", "current", "upstream", "tracking", "matching", "nothing"}))
    return {};
  return fail("push.default must be one of: simple, current, upstream, matching, nothing");
}

Check validate_branch_name(std::string_view value) {
  auto name = trim(value);
  if (name.empty()) return {};
  if (name.size() > kShortLimit) return fail("Default branch is too long");
  // A leading "-" could be read as an option, and git refuses ".." in a ref name. "release/1.2"
  // passes, "a..b" does not.
  if (name.front() == '-' || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string_view::npos)
    return fail("Invalid default branch name");
  // Works on bytes, so a letter outside ASCII is refused at its first UTF-8 byte.
  for (unsigned char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '/' || c == '_';
    if (!allowed) return fail("Invalid characters in default branch name");
  }
  return {};
}

Check validate_signing(std::string_view mode_in, std::string_view key_in) {
  auto mode = trim(mode_in), key = trim(key_in);
  // With signing off the key is not looked at, so a leftover invalid key does no harm to the
  // check.
  if (mode.empty() || mode == "off") return {};
  if (mode != "gpg" && mode != "ssh") return fail("Invalid commit signing mode: use off, gpg or ssh");
  if (key.empty()) return fail("A signing key is required when commit signing is on");
  // Only in ssh mode does "key::" mark a literal key. In gpg mode the same text is held to the
  // shorter limit and not parsed as a public key.
  bool literal = mode == "ssh" && is_literal_signing_key(key);
  // A 2000-byte key passes the length test as an ssh literal and fails it as a path or id. front()
  // relies on the empty test above.
  if (key.size() > (literal ? kLiteralKeyLimit : kLongLimit) || key.front() == '-' ||
      any_code_point(key, is_control_char))
    return fail("Invalid signing key");
  // For a path or key id only the form is checked; whether a file exists there is not.
  if (!literal) return {};
  // Skips the five characters of "key::", leaving "<type> <Base64 key> [comment]" for the parser.
  if (auto parsed = parse_ssh_public_key(key.substr(5)); !parsed)
    return fail("Invalid key:: signing key: " + parsed.error() +
                "; expected key::<type> <Base64 key> [comment], as ssh-add -L prints a key");
  return {};
}

Check validate_signing_program(std::string_view program_in) {
  auto program = trim(program_in);
  if (program.size() > kLongLimit) return fail("Signing program is too long");
  if (any_code_point(program, is_control_char)) return fail("Invalid characters in signing program");
  if (program.starts_with('-')) return fail("Signing program must not start with '-'");
  return {};
}

Check validate_ssh_key_path(std::string_view path_in) {
  using namespace std::string_view_literals;
  auto path = trim(path_in);
  if (path.empty()) return {};
  if (path.size() > kLongLimit) return fail("SSH key path is too long");
  if (path.front() == '-') return fail("SSH key path must not start with '-'");
  // A "~" is accepted only in a path that starts with "~/": "~/.ssh/id" passes, "~other/id" and
  // "/a/~b" fail. The other characters have a meaning to a shell, and the path ends up in a
  // command line. A space passes, since build_ssh_command quotes the path.
  bool bad = contains_any(path, "\n\0\r"sv) || contains_any(path, "\"`'") ||
             (path.find('~') != std::string_view::npos && !path.starts_with("~/")) ||
             contains_any(path, "\t!#$&()*;<>?[]{|}");
  if (bad) return fail("Invalid SSH key path");
  return {};
}

Check validate_ssh_key_path_for_apply(std::string_view path_in) {
  if (auto c = validate_ssh_key_path(path_in); !c) return c;
  auto path = trim(path_in);
  if (path.empty()) return {};
  auto expanded = expand_user_path(path);
  // Besides relative paths, this catches a "~/" path that expand_user_path left unchanged because
  // no home directory was found.
  if (!expanded.starts_with('/')) return fail("SSH key path must be absolute");
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted, while a folder or a
  // dangling link is not.
  if (::stat(expanded.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("SSH key file does not exist");
  return {};
}

Check validate_ssh_host(std::string_view host_in) {
  auto host = trim(host_in);
  // The empty test comes first so that front() is never called on an empty view. The loop below
  // stops once ok is false, so a bad start or length cannot be undone by a good later character.
  bool ok = !host.empty() && host.size() <= 253 && host.front() != '-' && host.front() != '.';
  for (unsigned char c : host) {
    if (!ok) break;
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  if (!ok) return fail("Enter a host name like github.com");
  return {};
}

std::expected<std::string, std::string> normalize_directory(std::string_view folder) {
  std::string text(folder);
  // Makes the Windows spelling fit the rules below: "C:\Work\" becomes "C:/Work/", then "C:/Work",
  // and passes as absolute by the ":/" at index 1.
  std::ranges::replace(text, '\\', '/');
  // Blanks and separators go from the end in any mix: "~/a /" is "~/a", never "~/a ".
  std::string_view kept = trim(text);
  while (kept.ends_with('/')) kept = trim(kept.substr(0, kept.size() - 1));
  text = std::string(kept);
  // Tested after the separators are gone, so "~/" arrives here as "~" and "/" as the empty string;
  // both are refused.
  if (text.empty() || text == "~") return std::unexpected("Choose a folder, not the whole home directory");
  if (text.size() > kLongLimit) return std::unexpected("Folder path is too long");
  // Decoded to code points because a control character outside ASCII takes more than one byte in
  // UTF-8.
  auto points = utf8_code_points(text);
  auto unsupported = std::ranges::find_if(points, [](char32_t c) {
    return is_control_char(c) || c == '"' || c == '*' || c == '?' || c == '[' || c == ']';
  });
  if (unsupported != points.end()) {
    // Named, as the path around it may not show it: a control character is invisible, and
    // the others are git's pattern characters in a folder rule.
    char32_t c = *unsupported;
    std::array<char, 16> code{};
    std::snprintf(code.data(), code.size(), "U+%04X", static_cast<unsigned>(c));
    std::string which = is_control_char(c) ? "the control character " + std::string(code.data())
                                           : "\"" + utf8_encode(c) + "\"";
    return std::unexpected("Unsupported characters in folder path: " + escape_hidden_controls(text) + " (" + which +
                           " cannot be in a folder rule)");
  }
  bool absolute = text.starts_with("~/") || text.starts_with('/') ||
                  (text.size() >= 3 && text.compare(1, 2, ":/") == 0);
  if (!absolute) return std::unexpected("Folder path must be absolute: " + text);
  return text;
}

std::string expand_user_path(std::string_view path) {
  if (path.size() < 2 || !path.starts_with("~/")) return std::string(path);
  auto home = home_dir();
  if (!home) return std::string(path);
  // The slash is dropped along with the "~": joining an absolute path with "/" would replace the
  // home directory instead of extending it.
  return utf8_lossy((*home / std::filesystem::path(path.substr(2))).native());
}

std::expected<std::string, std::string> normalize_remote_pattern(std::string_view pattern_in) {
  auto pattern = trim(pattern_in);
  if (pattern.empty()) return std::unexpected("Remote address must not be empty");
  if (any_code_point(pattern, is_control_char))
    return std::unexpected("Remote address must not contain line breaks or control characters");
  // Counts bytes after trimming, so blanks at the ends do not use up the limit.
  if (pattern.size() > 512) return std::unexpected("Remote address is too long (max 512)");
  return std::string(pattern);
}

std::expected<std::string, std::string> build_ssh_command(std::string_view ssh_key) {
  auto key = trim(ssh_key);
  if (auto c = validate_ssh_key_path_for_apply(key); !c) return std::unexpected(c.error());
  auto path = expand_user_path(key);
  // The path rule has already refused quotes in the typed text, but the expanded home directory
  // can bring one in. It would end the quoting in the command below.
  if (path.find('\'') != std::string::npos) return std::unexpected("SSH key path must not contain single quotes");
  // With a home of /home/me, "~/.ssh/id" gives: ssh -i '/home/me/.ssh/id' -o IdentitiesOnly=yes.
  // That option keeps ssh from offering other keys the agent holds.
  return "ssh -i '" + path + "' -o IdentitiesOnly=yes";
}

bool is_literal_signing_key(std::string_view key) { return trim(key).starts_with("key::"); }

std::string signing_key_value(std::string_view mode_in, std::string_view key_in) {
  auto mode = trim(mode_in), key = trim(key_in);
  // The expansion depends on the mode as well as the text: outside ssh mode even a key starting
  // with "~/" is returned as it is, only trimmed.
  if (mode == "ssh" && !is_literal_signing_key(key) && key.starts_with("~/")) return expand_user_path(key);
  return std::string(key);
}

// Stops at the first offending text, so the order of texts decides which one the user hears about.
Check refuse_hidden_controls(std::string_view profile_name, std::span<const PlainText> texts) {
  for (const auto& [words, untrimmed, listed] : texts) {
    auto text = trim(untrimmed);
    if (!any_code_point(text, is_hidden_control)) continue;
    auto points = utf8_code_points(text);
    // Dereferenced without a test for the end, because the check above has just found such a
    // character in the same text.
    char32_t c = *std::ranges::find_if(points, is_hidden_control);
    std::array<char, 16> code{};
    std::snprintf(code.data(), code.size(), "U+%04X", static_cast<unsigned>(c));
    std::string field(words);
    if (listed) field += " " + escape_hidden_controls(text);
    // Profile name and list entry are escaped, so the message does not itself carry the characters
    // it complains about.
    return fail("Profile \"" + escape_hidden_controls(trim(profile_name)) + "\": the " + field + " contains " +
                (is_direction_control(c) ? "a text-direction override" : "a control character") + " (" +
                code.data() + "); control characters and text-direction overrides are not allowed");
  }
  return {};
}

}  // namespace velmora
