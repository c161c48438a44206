#include "validate.hpp"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "shell/paths.hpp"

namespace velmora {

namespace {

constexpr size_t kShortLimit = 512;   // names, e-mail, editor, branch, ids, descriptions
constexpr size_t kLongLimit = 1024;   // key paths, signing keys, folders

struct Decoded {
  char32_t cp;
  size_t len;
  bool ok;
};

// One code point at byte i. An invalid sequence answers U+FFFD and the length of its
// maximal valid prefix (at least one byte), the usual rule for lossy conversion.
Decoded decode_at(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
  else if (b0 == 0xE0) { need = 2; cp = b0 & 0x0F; lo = 0xA0; }
  else if (b0 == 0xED) { need = 2; cp = b0 & 0x0F; hi = 0x9F; }
  else if (b0 >= 0xE1 && b0 <= 0xEF) { need = 2; cp = b0 & 0x0F; }
  else if (b0 == 0xF0) { need = 3; cp = b0 & 0x07; lo = 0x90; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) { need = 3; cp = b0 & 0x07; }
  else if (b0 == 0xF4) { need = 3; cp = b0 & 0x07; hi = 0x8F; }
  else return {0xFFFD, 1, false};
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0xFFFD, k, false};
    auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return {0xFFFD, k, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Unicode general category Cc.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

template <typename Pred>
bool any_code_point(std::string_view s, Pred pred) {
  for (size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    if (pred(d.cp)) return true;
    i += d.len;
  }
  return false;
}

bool contains_any(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::ranges::find(allowed, v) != allowed.end();
}

Check fail(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

std::string_view trim(std::string_view text) {
  size_t first = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!(d.ok && is_white_space(d.cp))) {
      first = std::min(first, i);
      end = i + d.len;
    }
    i += d.len;
  }
  return first >= end ? std::string_view{} : text.substr(first, end - first);
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (d.ok) out.append(bytes.substr(i, d.len));
    else append_utf8(out, 0xFFFD);
    i += d.len;
  }
  return out;
}

std::string to_lower_utf8(std::string_view text) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!d.ok) {
      out.append(text.substr(i, d.len));
    } else if (d.cp < 0x80) {
      out += static_cast<char>(d.cp >= 'A' && d.cp <= 'Z' ? d.cp + 32 : d.cp);
    } else {
      auto lower = utf8 ? towlower_l(static_cast<wint_t>(d.cp), utf8) : static_cast<wint_t>(d.cp);
      append_utf8(out, static_cast<char32_t>(lower));
    }
    i += d.len;
  }
  return out;
}

Check validate_identity(std::string_view name_in, std::string_view email_in) {
  auto name = trim(name_in), email = trim(email_in);
  if (name.empty() || email.empty()) return fail("Name and email are required");
  if (name.size() > kShortLimit || email.size() > kShortLimit) return fail("Name or email is too long");
  using namespace std::string_view_literals;
  if (contains_any(name, "\n\0"sv) || contains_any(email, "\n\0"sv))
    return fail("Invalid characters in name or email");
  if (email.find('@') == std::string_view::npos || email.front() == '@' || email.back() == '@')
    return fail("Invalid email address");
  return {};
}

Check validate_editor(std::string_view editor_in) {
  auto editor = trim(editor_in);
  if (editor.size() > kShortLimit) return fail("Editor is too long");
  if (editor.empty() || one_of(editor, {"vim", "nano", "code", "atom", "subl", "sublime", "notepad", "notepad++"}))
    return {};
  return fail("Editor must be one of: vim, nano, code, atom, sublime, subl, notepad, notepad++");
}

Check validate_autocrlf(std::string_view value) {
  if (one_of(trim(value), {"", "true", "false", "input"})) return {};
  return fail("Invalid autocrlf value");
}

Check validate_color_ui(std::string_view value) {
  if (one_of(trim(value), {"", "auto", "always", "never"})) return {};
  return fail("Invalid color.ui value");
}

Check validate_push_default(std::string_view value) {
  if (one_of(trim(value), {"", "simple", "current", "upstream", "tracking", "matching", "nothing"}))
    return {};
  return fail("push.default must be one of: simple, current, upstream, matching, nothing");
}

Check validate_branch_name(std::string_view value) {
  auto name = trim(value);
  if (name.empty()) return {};
  if (name.size() > kShortLimit) return fail("Default branch is too long");
  if (name.front() == '-' || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string_view::npos)
    return fail("Invalid default branch name");
  for (unsigned char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '/' || c == '_';
    if (!allowed) return fail("Invalid characters in default branch name");
  }
  return {};
}

Check validate_signing(std::string_view mode_in, std::string_view key_in) {
  auto mode = trim(mode_in), key = trim(key_in);
  if (mode.empty() || mode == "off") return {};
  if (mode != "gpg" && mode != "ssh") return fail("Invalid commit signing mode");
  if (key.empty()) return fail("A signing key is required when commit signing is on");
  if (key.size() > kLongLimit || key.front() == '-' || any_code_point(key, is_control))
    return fail("Invalid signing key");
  return {};
}

Check validate_ssh_key_path(std::string_view path_in) {
  using namespace std::string_view_literals;
  auto path = trim(path_in);
  if (path.empty()) return {};
  if (path.size() > kLongLimit) return fail("SSH key path is too long");
  if (path.front() == '-') return fail("SSH key path must not start with '-'");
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
  if (!expanded.starts_with('/')) return fail("SSH key path must be absolute");
  struct stat st {};
  if (::stat(expanded.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("SSH key file does not exist");
  return {};
}

Check validate_ssh_host(std::string_view host_in) {
  auto host = trim(host_in);
  bool ok = !host.empty() && host.size() <= 253 && host.front() != '-' && host.front() != '.';
  for (unsigned char c : host) {
    if (!ok) break;
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  if (!ok) return fail("Enter a host name like github.com");
  return {};
}

std::expected<std::string, std::string> normalize_directory(std::string_view folder) {
  std::string text(trim(folder));
  std::ranges::replace(text, '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty() || text == "~") return std::unexpected("Choose a folder, not the whole home directory");
  if (text.size() > kLongLimit) return std::unexpected("Folder path is too long");
  bool unsupported = any_code_point(text, [](char32_t c) {
    return is_control(c) || c == '"' || c == '*' || c == '?' || c == '[' || c == ']';
  });
  if (unsupported) return std::unexpected("Unsupported characters in folder path: " + text);
  bool absolute = text.starts_with("~/") || text.starts_with('/') ||
                  (text.size() >= 3 && text.compare(1, 2, ":/") == 0);
  if (!absolute) return std::unexpected("Folder path must be absolute: " + text);
  return text;
}

std::string expand_user_path(std::string_view path) {
  if (path.size() < 2 || !path.starts_with("~/")) return std::string(path);
  auto home = home_dir();
  if (!home) return std::string(path);
  return utf8_lossy((*home / std::filesystem::path(path.substr(2))).native());
}

std::expected<std::string, std::string> build_ssh_command(std::string_view ssh_key) {
  auto key = trim(ssh_key);
  if (auto c = validate_ssh_key_path_for_apply(key); !c) return std::unexpected(c.error());
  auto path = expand_user_path(key);
  if (path.find('\'') != std::string::npos) return std::unexpected("SSH key path must not contain single quotes");
  return "ssh -i '" + path + "' -o IdentitiesOnly=yes";
}

std::string signing_key_value(std::string_view mode_in, std::string_view key_in) {
  auto mode = trim(mode_in), key = trim(key_in);
  if (mode == "ssh" && key.size() >= 2 && key.starts_with("~/")) return expand_user_path(key);
  return std::string(key);
}

}  // namespace velmora
