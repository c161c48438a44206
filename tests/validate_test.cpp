#include "validate.hpp"

#include <gtest/gtest.h>

#include "models.hpp"
#include "support.hpp"
#include "base/utf8.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

std::string message_of(const Check& c) { return c ? "" : c.error(); }

struct RuleCase {
  const char* what;
  Check result;
  const char* message;  // "" for success
};

TEST(Validate, FieldRulesAndTheirMessages) {
  std::string b513(513, 'a'), b1025(1025, 'a');
  const RuleCase cases[] = {
      {"identity ok", validate_identity(" Ana ", " a@x "), ""},
      {"blank email", validate_identity("Ana", " \u00a0 "), "Name and email are required"},
      {"long email", validate_identity("Ana", b513 + "@x"), "Name or email is too long"},
      {"512-byte name", validate_identity(std::string(512, 'n'), "a@x"), ""},
      {"newline in name", validate_identity("A\nna", "a@x"), "Invalid characters in name or email"},
      {"nul in email", validate_identity("Ana", std::string("a\0@x", 4)), "Invalid characters in name or email"},
      {"lone at", validate_identity("Ana", "@"), "Invalid email address"},
      {"ends with at", validate_identity("Ana", "ana@"), "Invalid email address"},
      {"no at", validate_identity("Ana", "ana"), "Invalid email address"},
      {"editor blanks", validate_editor("  code "), ""},
      {"editor empty", validate_editor(""), ""},
      // Any command, as git's core.editor takes it; the presets are only names of some.
      {"editor with arguments", validate_editor("code --wait"), ""},
      {"editor emacs", validate_editor(" emacs -nw "), ""},
      {"editor 1024 bytes", validate_editor(std::string(1024, 'e')), ""},
      {"editor long", validate_editor(b1025), "Editor command is too long (max 1024 bytes)"},
      {"editor line break", validate_editor("vim\n[core]"), "Invalid characters in editor command"},
      {"editor C1 control", validate_editor("vim\u0085 -x"), "Invalid characters in editor command"},
      {"autocrlf input", validate_autocrlf("input"), ""},
      {"autocrlf bad", validate_autocrlf("yes"), "Invalid autocrlf value: use true, false or input"},
      {"color true", validate_color_ui("true"), "Invalid color.ui value: use auto, always or never"},
      {"color never", validate_color_ui(" never "), ""},
      {"push tracking", validate_push_default("tracking"), ""},
      {"push bad", validate_push_default("Simple"), "push.default must be one of: simple, current, upstream, matching, nothing"},
      {"branch feature/x", validate_branch_name("feature/x"), ""},
      {"branch release_1.0", validate_branch_name("release_1.0"), ""},
      {"branch hyphen", validate_branch_name("-x"), "Invalid default branch name"},
      {"branch dot", validate_branch_name(".x"), "Invalid default branch name"},
      {"branch end dot", validate_branch_name("x."), "Invalid default branch name"},
      {"branch two dots", validate_branch_name("a..b"), "Invalid default branch name"},
      {"branch blank", validate_branch_name("a b"), "Invalid characters in default branch name"},
      {"branch non-ascii", validate_branch_name("ma\u00efn"), "Invalid characters in default branch name"},
      {"branch long", validate_branch_name(b513), "Default branch is too long"},
      {"signing off any key", validate_signing("off", "-weird\n"), ""},
      {"signing empty", validate_signing("", ""), ""},
      {"gpg no key", validate_signing("gpg", "  "), "A signing key is required when commit signing is on"},
      {"GPG capitals", validate_signing("GPG", "K"), "Invalid commit signing mode: use off, gpg or ssh"},
      {"ssh hyphen key", validate_signing("ssh", "-k"), "Invalid signing key"},
      {"gpg C1 control", validate_signing("gpg", "AB\u0085CD"), "Invalid signing key"},
      {"gpg long", validate_signing("gpg", b1025), "Invalid signing key"},
      {"ssh key ok", validate_signing("ssh", "~/.ssh/k.pub"), ""},
      {"program empty", validate_signing_program(" "), ""},
      {"program path", validate_signing_program(" /opt/1Password/op-ssh-sign "), ""},
      {"program 1024 bytes", validate_signing_program("/" + std::string(1023, 'p')), ""},
      {"program long", validate_signing_program("/" + b1025), "Signing program is too long"},
      {"program line break", validate_signing_program("gpg\n[core]"), "Invalid characters in signing program"},
      {"program option", validate_signing_program("--help"), "Signing program must not start with '-'"},
      {"key path ~/", validate_ssh_key_path("~/.ssh/id_ed25519"), ""},
      {"key path blank inside", validate_ssh_key_path("/Users/a b/key"), ""},
      {"key path ~/ with ~", validate_ssh_key_path("~/a~b"), ""},
      {"key path ~user", validate_ssh_key_path("~other/key"), "Invalid SSH key path"},
      {"key path quote", validate_ssh_key_path("/a'b"), "Invalid SSH key path"},
      {"key path semicolon", validate_ssh_key_path("/a;b"), "Invalid SSH key path"},
      {"key path CR", validate_ssh_key_path("/a\rb"), "Invalid SSH key path"},
      {"key path long", validate_ssh_key_path("/" + b1025), "SSH key path is too long"},
      {"key path hyphen", validate_ssh_key_path("-oProxyCommand=x"), "SSH key path must not start with '-'"},
      {"host ok", validate_ssh_host("git.example-1.org"), ""},
      {"host blanks", validate_ssh_host(" git.example.org\t"), ""},
      {"host empty", validate_ssh_host(""), "Enter a host name like github.com"},
      {"host long", validate_ssh_host(std::string(254, 'h')), "Enter a host name like github.com"},
      {"host dot", validate_ssh_host(".x"), "Enter a host name like github.com"},
      {"host underscore", validate_ssh_host("a_b"), "Enter a host name like github.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.result), c.message) << c.what;
  EXPECT_EQ(std::string("Enter a host name like github.com").size(), 33u);
}

// What the agent signs with: "key::" and a public key as ssh-add -L prints it, checked down
// to the key's own type field.
TEST(Validate, LiteralSigningKeys) {
  const std::string blob = "AAAAC3NzaC1lZDI1NTE5AAAAICgYWXEpZsAwrjfRvpX7pINLJff3v9dAm/oVeNtOUhOG";
  // A 1024-bit RSA key: its Base64 ends in padding.
  const std::string rsa =
      "AAAAB3NzaC1yc2EAAAADAQABAAAAgQDxa1bVpPvINupJw2gBaDRb6PFu7CLTqckZto8r/vp0Rc1/uakFkDD/ViI9RmfjOcH12otPZ92W8c45Xrw"
      "HqQf+6nReNrW0q/Bb7XviEPbx6cPLOnYpz8w1hL7UI6qB+iEbWuTj7O6AGvfYy08IEP0OfiIKzYxFQ2REcheCGvTNvQ==";
  const std::string refused = "Invalid key:: signing key: ";
  const std::string expected = "; expected key::<type> <Base64 key> [comment], as ssh-add -L prints a key";
  struct {
    const char* what;
    std::string key;
    std::string message;
  } cases[] = {
      {"with a comment", "key::ssh-ed25519 " + blob + " ana@laptop (work)", ""},
      {"blanks around, no comment", "  key::ssh-ed25519 " + blob + "\u00a0", ""},
      {"a long comment beyond a path's limit", "key::ssh-ed25519 " + blob + " " + std::string(1500, 'c'), ""},
      {"an RSA key", "key::ssh-rsa " + rsa, ""},
      {"key:: alone", "key::", refused + "the public key is missing" + expected},
      {"no Base64", "key::ssh-ed25519 ", refused + "the Base64 key after ssh-ed25519 is missing" + expected},
      {"wrong type", "key::ssh-dss " + blob,
       refused + "unknown key type \"ssh-dss\" (known: ssh-ed25519, ssh-rsa, ecdsa-sha2-nistp256, ecdsa-sha2-nistp384, "
                 "ecdsa-sha2-nistp521, sk-ssh-ed25519@openssh.com, sk-ecdsa-sha2-nistp256@openssh.com)" + expected},
      {"bad Base64", "key::ssh-ed25519 AAAA*AAA", refused + "the key is not valid Base64" + expected},
      {"padding missing", "key::ssh-ed25519 " + blob.substr(0, 66), refused + "the key is not valid Base64" + expected},
      {"stray bits before the padding", "key::ssh-rsa " + rsa.substr(0, rsa.size() - 3) + "R==",
       refused + "the key is not valid Base64" + expected},
      {"a line break inside the Base64", "key::ssh-ed25519 " + blob.substr(0, 20) + "\r" + blob.substr(20),
       "Invalid signing key"},
      {"type mismatch", "key::ssh-rsa " + blob, refused + "the key is not an ssh-rsa key" + expected},
      {"cut short", "key::ssh-ed25519 AAAAC3NzaC1l", refused + "the key is not an ssh-ed25519 key" + expected},
      {"a line break in the comment", "key::ssh-ed25519 " + blob + " a\nb", "Invalid signing key"},
      {"too long even for a key", "key::ssh-ed25519 " + blob + " " + std::string(8200, 'c'), "Invalid signing key"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(validate_signing("ssh", c.key)), c.message) << c.what;
  // Only SSH signing reads it as a key; a GPG key id is whatever gpg accepts, as before.
  EXPECT_EQ(message_of(validate_signing("gpg", "key::")), "");

  EXPECT_TRUE(is_literal_signing_key(" key::ssh-ed25519 AAAA"));
  EXPECT_FALSE(is_literal_signing_key("~/.ssh/key::x.pub"));
}

TEST(Validate, NormalizeDirectory) {
  struct {
    const char* in;
    const char* out;
    const char* error;
  } cases[] = {
      {"C:\\work\\repo\\", "C:/work/repo", nullptr},
      {"/Users/a/projects///", "/Users/a/projects", nullptr},
      {" ~/code/ ", "~/code", nullptr},
      {"~/code \\ /", "~/code", nullptr},
      {"/ /", nullptr, "Choose a folder, not the whole home directory"},
      {"~/", nullptr, "Choose a folder, not the whole home directory"},
      {"///", nullptr, "Choose a folder, not the whole home directory"},
      {"~", nullptr, "Choose a folder, not the whole home directory"},
      {"", nullptr, "Choose a folder, not the whole home directory"},
      {"projects", nullptr, "Folder path must be absolute: projects"},
      {"~user/x", nullptr, "Folder path must be absolute: ~user/x"},
      {"/a/b*", nullptr, "Unsupported characters in folder path: /a/b* (\"*\" cannot be in a folder rule)"},
      {"/a/\u0090b", nullptr,
       "Unsupported characters in folder path: /a/\\u{90}b (the control character U+0090 cannot be in a folder rule)"},
  };
  for (const auto& c : cases) {
    auto r = normalize_directory(c.in);
    if (c.out) EXPECT_EQ(r.value_or("<" + (r ? "" : r.error()) + ">"), c.out) << c.in;
    else EXPECT_EQ(r ? "<ok>" : r.error(), c.error) << c.in;
  }
  EXPECT_EQ(normalize_directory("/" + std::string(1024, 'a')).error(), "Folder path is too long");
}

std::string refusal(std::string_view field, std::string_view what) {
  return "Profile \"Ana\": the " + std::string(field) + " contains " + std::string(what) +
         "; control characters and text-direction overrides are not allowed";
}

// Each refused range against the allowed characters either side of it.
TEST(Validate, ControlCharactersAndDirectionOverridesAtTheirBoundaries) {
  const std::pair<char32_t, const char*> cases[] = {
      {0x00, "a control character (U+0000)"},      {0x1B, "a control character (U+001B)"},
      {0x1F, "a control character (U+001F)"},      {0x20, nullptr},
      {0x7E, nullptr},                             {0x7F, "a control character (U+007F)"},
      {0x80, "a control character (U+0080)"},      {0x9F, "a control character (U+009F)"},
      {0xA0, nullptr},                             {0x2029, nullptr},
      {0x202A, "a text-direction override (U+202A)"}, {0x202E, "a text-direction override (U+202E)"},
      {0x202F, nullptr},                           {0x2065, nullptr},
      {0x2066, "a text-direction override (U+2066)"}, {0x2069, "a text-direction override (U+2069)"},
      {0x206A, nullptr},
  };
  for (auto [c, what] : cases) {
    Profile p{.id = "1", .name = "Ana", .email = "a@x", .description = "a" + utf8_encode(c) + "b"};
    EXPECT_EQ(message_of(validate_plain_texts(p)), what ? refusal("description", what) : "") << std::hex << static_cast<unsigned>(c);
  }
}

// Every text of a profile and of an activation, each with another refused character; the
// profile's name in the message is shown with the same escapes as in the terminal.
TEST(Validate, EveryTextFieldIsCheckedAndNamed) {
  using Plant = void (*)(Profile&, UpdateProfileInput&, const std::string&);
  struct {
    const char* field;
    Plant plant;
    const char* bad;
    const char* what;
    bool activation = true;  // an activation writes it too
  } cases[] = {
      {"id", [](Profile& p, UpdateProfileInput&, const std::string& s) { p.id = s; }, "\x1b", "a control character (U+001B)", false},
      {"email", [](Profile& p, UpdateProfileInput& in, const std::string& s) { p.email = in.email = s + "@x"; },
       "\u202e", "a text-direction override (U+202E)"},
      {"description", [](Profile& p, UpdateProfileInput&, const std::string& s) { p.description = s; }, "\n",
       "a control character (U+000A)", false},
      {"editor", [](Profile& p, UpdateProfileInput& in, const std::string& s) { p.editor = in.editor = s; }, "\t",
       "a control character (U+0009)"},
      {"autocrlf value", [](Profile& p, UpdateProfileInput& in, const std::string& s) { p.autocrlf = in.autocrlf = s; },
       "\r", "a control character (U+000D)"},
      {"default branch",
       [](Profile& p, UpdateProfileInput& in, const std::string& s) { p.default_branch = in.default_branch = s; }, "\x7f",
       "a control character (U+007F)"},
      {"push.default value",
       [](Profile& p, UpdateProfileInput& in, const std::string& s) { p.push_default = in.push_default = s; }, "\u0085",
       "a control character (U+0085)"},
      {"color.ui value", [](Profile& p, UpdateProfileInput& in, const std::string& s) { p.color_ui = in.color_ui = s; },
       "\u2066", "a text-direction override (U+2066)"},
      {"SSH key path", [](Profile& p, UpdateProfileInput& in, const std::string& s) { p.ssh_key = in.ssh_key = "/" + s; },
       "\x01", "a control character (U+0001)"},
      {"signing mode",
       [](Profile& p, UpdateProfileInput& in, const std::string& s) { p.signing_mode = in.signing_mode = s; }, "\u202a",
       "a text-direction override (U+202A)"},
      {"signing key", [](Profile& p, UpdateProfileInput& in, const std::string& s) { p.signing_key = in.signing_key = s; },
       "\u2069", "a text-direction override (U+2069)"},
      {"folder ~/a\\u{202e}b",
       [](Profile& p, UpdateProfileInput&, const std::string& s) { p.directories = {{"~/ok", "~/" + s}}; },
       "\u202e", "a text-direction override (U+202E)", false},
      {"remote address git@h:a\\u{2067}b",
       [](Profile& p, UpdateProfileInput&, const std::string& s) { p.remotes = {{"git@h:" + s}}; }, "\u2067",
       "a text-direction override (U+2067)", false},
  };
  for (const auto& c : cases) {
    Profile p{.id = "1", .name = "Ana", .email = "a@x"};
    UpdateProfileInput in{.name = "Ana", .email = "a@x"};
    c.plant(p, in, "a" + std::string(c.bad) + "b");  // blanks at the ends are trimmed, as by every rule
    EXPECT_EQ(message_of(validate_plain_texts(p)), refusal(c.field, c.what)) << c.field;
    EXPECT_EQ(message_of(validate_plain_texts(in)), c.activation ? refusal(c.field, c.what) : "") << c.field;
  }
  Profile p{.id = "1", .name = " A\x1bna\u202e ", .email = "a@x"};
  EXPECT_EQ(message_of(validate_plain_texts(p)),
            "Profile \"A\\ena\\u{202e}\": the name contains a control character (U+001B); control characters and "
            "text-direction overrides are not allowed");
  EXPECT_EQ(message_of(validate_plain_texts(UpdateProfileInput{.name = "A\tna", .email = "a@x"})),
            "Profile \"A\\tna\": the name contains a control character (U+0009); control characters and "
            "text-direction overrides are not allowed");
  EXPECT_EQ(message_of(validate_plain_texts(UpdateProfileInput{.name = "Ana", .email = "a@x"})), "");
}

class ValidateWithHome : public TempHome {};

TEST_F(ValidateWithHome, ALiteralSigningKeyIsNeverAPath) {
  EXPECT_EQ(signing_key_value("ssh", " key::ssh-ed25519 AAAA ~/x "), "key::ssh-ed25519 AAAA ~/x");
  EXPECT_EQ(signing_key_value("ssh", "~/.ssh/k.pub"), home.string() + "/.ssh/k.pub");
}

TEST_F(ValidateWithHome, ExpandUserPath) {
  EXPECT_EQ(expand_user_path("~/.ssh/id"), home.string() + "/.ssh/id");
  EXPECT_EQ(expand_user_path("~"), "~");
  EXPECT_EQ(expand_user_path("~ana/x"), "~ana/x");
  EXPECT_EQ(expand_user_path(""), "");
  EXPECT_EQ(expand_user_path("/abs"), "/abs");
}

TEST_F(ValidateWithHome, KeyFilesAreCheckedWhenAboutToBeUsed) {
  write_file(home / ".ssh" / "k", "key");
  EXPECT_EQ(message_of(validate_ssh_key_path_for_apply("~/.ssh/k")), "");
  EXPECT_EQ(message_of(validate_ssh_key_path_for_apply("")), "");
  EXPECT_EQ(message_of(validate_ssh_key_path_for_apply(".ssh/k")), "SSH key path must be absolute");
  EXPECT_EQ(message_of(validate_ssh_key_path_for_apply((home / ".ssh").string())), "SSH key file does not exist");
  EXPECT_EQ(message_of(validate_ssh_key_path_for_apply("~/.ssh/none")), "SSH key file does not exist");
  EXPECT_EQ(message_of(validate_ssh_key_path_for_apply("/a;b")), "Invalid SSH key path");

  EXPECT_EQ(build_ssh_command(" ~/.ssh/k \t").value(), "ssh -i '" + home.string() + "/.ssh/k' -o IdentitiesOnly=yes");
  EXPECT_EQ(build_ssh_command("~/.ssh/none").error(), "SSH key file does not exist");

  EXPECT_EQ(signing_key_value("ssh", " ~/.ssh/k.pub "), home.string() + "/.ssh/k.pub");
  EXPECT_EQ(signing_key_value("gpg", "~/x"), "~/x");
}

TEST_F(ValidateWithHome, HomeWithAQuoteCannotBreakTheSshCommand) {
  fs::path odd = root / "it's";
  write_file(odd / ".ssh" / "k", "key");
  ::setenv("HOME", odd.c_str(), 1);
  EXPECT_EQ(build_ssh_command("~/.ssh/k").error(), "SSH key path must not contain single quotes");
}

}  // namespace
}  // namespace velmora
