// The field rules of a profile and the text helpers beneath them: each rule on one input,
// a whole profile from fields split at 0xFF, and what must hold of the helpers' answers.
#include "fuzz.hpp"
#include "ssh_public_key.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"

using namespace velmora;

namespace {

std::optional<std::string> optional_field(std::string_view field) {
  if (field.empty()) return std::nullopt;
  return std::string(field);
}

void check_text_helpers(std::string_view text) {
  auto lossy = utf8_lossy(text);
  FUZZ_CHECK(is_valid_utf8(lossy));
  FUZZ_CHECK(is_valid_utf8(text) == (lossy == text));
  auto trimmed = trim(text);
  FUZZ_CHECK(trim(trimmed) == trimmed);
  for (auto word : split_white_space(text)) FUZZ_CHECK(!word.empty() && trim(word) == word);
  if (is_valid_utf8(text)) {
    FUZZ_CHECK(is_valid_utf8(to_lower_utf8(text)));
    auto prefix = utf8_first_chars(text, 3);
    FUZZ_CHECK(is_valid_utf8(prefix) && text.starts_with(prefix));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::as_text(data, size);
  check_text_helpers(text);

  (void)validate_editor(text);
  (void)validate_autocrlf(text);
  (void)validate_color_ui(text);
  (void)validate_branch_name(text);
  (void)validate_push_default(text);
  (void)validate_ssh_key_path(text);
  (void)validate_ssh_host(text);
  (void)signing_key_value("ssh", text);
  (void)validate_signing_program(text);
  if (auto key = parse_ssh_public_key(text)) {
    // A key read is written back as the same key.
    FUZZ_CHECK(parse_ssh_public_key(public_key_text(*key)) == key);
    FUZZ_CHECK(validate_signing("ssh", literal_signing_key(*key)).has_value() || key->blob.size() > 8000);
  }
  if (auto folder = normalize_directory(text)) {
    // The canonical text is its own canonical text.
    auto again = normalize_directory(*folder);
    FUZZ_CHECK(again.has_value() && *again == *folder);
  }

  auto f = fuzz::fields(text, 15);
  (void)validate_identity(f[1], f[2]);
  (void)validate_signing(f[10], f[11]);
  Profile p{.id = std::string(f[0]),
            .name = std::string(f[1]),
            .email = std::string(f[2]),
            .description = optional_field(f[3]),
            .editor = optional_field(f[4]),
            .pull_rebase = std::nullopt,
            .autocrlf = optional_field(f[5]),
            .default_branch = optional_field(f[6]),
            .push_default = optional_field(f[7]),
            .color_ui = optional_field(f[8]),
            .ssh_key = optional_field(f[9]),
            .signing_mode = optional_field(f[10]),
            .signing_key = optional_field(f[11]),
            .signing_program = optional_field(f[14]),
            .directories = std::nullopt};
  if (!f[12].empty() || !f[13].empty()) p.directories = {std::string(f[12]), std::string(f[13])};
  sanitize_profile(p);
  if (validate_profile(p)) {
    // What a valid profile gives git is a valid name and e-mail, and folders that read.
    FUZZ_CHECK(validate_identity(p.name, p.email).has_value());
    if (p.directories)
      for (const auto& d : *p.directories) FUZZ_CHECK(normalize_directory(d).has_value());
  }
  return 0;
}
