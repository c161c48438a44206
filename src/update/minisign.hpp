// minisign public keys and signatures: reading their text files, and verifying a file with
// libsodium. Both forms are accepted: "ED" signs the BLAKE2b-512 hash of the file, the
// legacy "Ed" the file itself; either way the trusted comment carries its own signature.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace velmora {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for "Ed"
  MinisignKeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// Standard Base64 with padding; blanks and line breaks between characters are ignored
// (a hand-made manifest may carry wrapped text).
std::expected<std::string, std::string> decode_base64(std::string_view text);

// The two-line public-key file ("untrusted comment: …" and the key line).
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text);
// The four-line signature file (untrusted comment, signature, trusted comment, global signature).
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text);

// As minisign prints it: the little-endian number in upper-case hex, no leading zeros.
std::string key_id_text(const MinisignKeyId& id);

// Checks the whole file behind `fd` (read from offset 0; the offset is left alone) against
// the signature and the key. The error says which check failed.
std::expected<void, std::string> verify_minisign(int fd, const MinisignSignature& signature,
                                                 const MinisignPublicKey& key);

}  // namespace velmora
