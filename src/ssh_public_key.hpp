// SSH public keys as text, "<type> <Base64> [comment]": a .pub file's line, a line of
// `ssh-add -L`, and what follows "key::" in a signing key git hands to the agent.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velmora {

struct SshPublicKey {
  std::string type;     // "ssh-ed25519"
  std::string blob;     // the Base64 text, as written
  std::string comment;  // "" when there is none

  bool operator==(const SshPublicKey&) const = default;
};

// The types ssh-keygen signs with, as the key's text names them.
inline constexpr std::string_view kSshKeyTypes[] = {
    "ssh-ed25519",         "ssh-rsa", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
    "sk-ssh-ed25519@openssh.com", "sk-ecdsa-sha2-nistp256@openssh.com"};

// The key, or why the text is not one (saying what was expected): a known type, Base64 that
// decodes, and a key whose own first field (an SSH string: 4-byte big-endian length, text)
// names the same type. Blanks around the text are ignored.
std::expected<SshPublicKey, std::string> parse_ssh_public_key(std::string_view text);

// "<type> <Base64>", and " <comment>" when there is one.
std::string public_key_text(const SshPublicKey& key);
// "SHA256:<unpadded Base64>" of the key, as ssh-add -l and ssh-keygen -l print it; "" when
// it cannot be made (the Base64 no longer decodes, or libsodium is missing).
std::string key_fingerprint(const SshPublicKey& key);
// "key::<type> <Base64>": the form git signs with through the agent. No comment: the
// agent's comment is anybody's text, and git does not need it.
std::string literal_signing_key(const SshPublicKey& key);

}  // namespace velmora
