#include "ssh_public_key.hpp"

#include <algorithm>

#include "update/minisign.hpp"
#include "update/sodium_api.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The next word of `text`, which loses it and the blanks after it.
std::string_view next_word(std::string_view& text) {
  size_t end = 0;
  while (end < text.size() && !blank(text[end])) ++end;
  std::string_view word = text.substr(0, end);
  while (end < text.size() && blank(text[end])) ++end;
  text.remove_prefix(end);
  return word;
}

std::string known_types() {
  std::string list;
  for (auto type : kSshKeyTypes) list += (list.empty() ? "" : ", ") + std::string(type);
  return list;
}

// The key's own first field: a 4-byte big-endian length, then that many bytes of its type.
std::string_view blob_type(std::string_view bytes) {
  if (bytes.size() < 4) return {};
  size_t length = 0;
  for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(bytes[i]);
  if (length > bytes.size() - 4) return {};
  return bytes.substr(4, length);
}

}  // namespace

std::expected<SshPublicKey, std::string> parse_ssh_public_key(std::string_view text) {
  std::string_view rest = trim(text);
  SshPublicKey key;
  key.type = next_word(rest);
  key.blob = next_word(rest);
  key.comment = rest;
  if (key.type.empty()) return std::unexpected("the public key is missing");
  if (std::ranges::find(kSshKeyTypes, key.type) == std::end(kSshKeyTypes))
    return std::unexpected("unknown key type \"" + key.type + "\" (known: " + known_types() + ")");
  if (key.blob.empty()) return std::unexpected("the Base64 key after " + key.type + " is missing");
  // The decoder would step over line breaks inside it; a key is one unbroken word.
  bool alphabet = std::ranges::all_of(key.blob, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  });
  if (!alphabet) return std::unexpected("the key is not valid Base64");
  auto bytes = decode_base64(key.blob);
  // Anything but the text's own fault (the library missing) is said as it is.
  if (!bytes) return std::unexpected(bytes.error() == "not valid Base64" ? "the key is not valid Base64" : bytes.error());
  if (blob_type(*bytes) != key.type) return std::unexpected("the key is not an " + key.type + " key");
  return key;
}

std::string public_key_text(const SshPublicKey& key) {
  return key.type + " " + key.blob + (key.comment.empty() ? "" : " " + key.comment);
}

std::string key_fingerprint(const SshPublicKey& key) {
  auto sodium = sodium_api();
  auto bytes = decode_base64(key.blob);
  if (!sodium || !bytes) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  (*sodium)->hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  (*sodium)->bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return "SHA256:" + std::string(text);
}

std::string literal_signing_key(const SshPublicKey& key) { return "key::" + key.type + " " + key.blob; }

}  // namespace velmora
