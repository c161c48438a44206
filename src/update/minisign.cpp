/*
 * Turns minisign key and signature texts into fixed-size arrays and checks an open file against
 * them with libsodium. Both parsers split the text into lines, test the layout, decode the Base64
 * lines and cut the bytes at fixed offsets. verify_minisign takes the two parsed values and checks
 * in turn the key IDs, the signature over the file and the signature over the trusted comment,
 * stopping at the first failure.
 */
#include "update/minisign.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/os_error.hpp"
#include "update/sodium_api.hpp"

namespace velmora {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own bounds for its comment lines, with room to spare.
constexpr size_t kMaxFileText = 16 * 1024;

// Lines split at "\n", each without a final "\r"; a last line left empty by the final
// line break is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text and are good only while its buffer lives.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // npos + 1 wraps to 0, so without this break an unterminated last line would be added again
    // and again.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only blank lines may follow the content.
bool rest_blank(const std::vector<std::string_view>& lines, size_t from) {
  for (size_t i = from; i < lines.size(); ++i)
    if (!lines[i].empty()) return false;
  return true;
}

// Reads N bytes whatever the length of the source, so the parsers must check the decoded size
// first.
template <size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  auto sodium = sodium_api();
  if (!sodium) return std::unexpected(sodium.error());
  // Four characters carry three bytes; the extra 3 cover what the division drops: 10 characters
  // get a buffer of 9.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // With no end pointer given, base642bin fails unless it uses up the whole text, so stray
  // characters after the padding are refused.
  if ((*sodium)->base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::unexpected("not valid Base64");
  bytes.resize(length);
  return bytes;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text) {
  auto fail = [](const char* why) { return std::unexpected(std::string("Invalid update public key: ") + why); };
  if (file_text.size() > kMaxFileText) return fail("too long");
  auto lines = split_lines(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted) || !rest_blank(lines, 2))
    return fail("expected an \"untrusted comment:\" line and a key line");
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail("the key line is not valid Base64");
  // 42 bytes: 2 for the algorithm, 8 for the key ID, 32 for the key. The mark is "Ed" here even
  // for keys whose signatures say "ED".
  if (raw->size() != 2 + 8 + 32 || !raw->starts_with("Ed")) return fail("not an Ed25519 minisign key");
  MinisignPublicKey key;
  copy_bytes(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text) {
  auto fail = [](const char* why) { return std::unexpected(std::string("Malformed signature: ") + why); };
  if (file_text.size() > kMaxFileText) return fail("too long");
  auto lines = split_lines(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted) ||
      !rest_blank(lines, 4))
    return fail("expected the four lines of a minisign signature file");
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail("the signature line is not valid Base64");
  if (raw->size() != 2 + 8 + 64) return fail("the signature line has the wrong length");
  MinisignSignature sig;
  // The case of the second letter picks the branch verify_minisign takes: a hash of the file, or
  // its bytes.
  if (raw->starts_with("ED"))
    sig.prehashed = true;
  else if (raw->starts_with("Ed"))
    sig.prehashed = false;
  else
    return fail("unknown signature algorithm");
  copy_bytes(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_bytes(sig.signature, std::string_view(*raw).substr(10, 64));
  // Mere text so far: nothing vouches for it until verify_minisign has checked the global
  // signature.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = decode_base64(lines[3]);
  if (!global) return fail("the trusted comment's signature is not valid Base64");
  if (global->size() != 64) return fail("the trusted comment's signature has the wrong length");
  copy_bytes(sig.global_signature, *global);
  return sig;
}

std::string key_id_text(const MinisignKeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Starts at the last byte, the highest of a little-endian number: bytes 01 02 followed by six
  // zeros become "0000000000000201", shown as "201".
  for (size_t i = id.size(); i-- > 0;) {
    text += kHex[id[i] >> 4];
    text += kHex[id[i] & 15];
  }
  // minisign prints the number without leading zeros.
  size_t first = text.find_first_not_of('0');
  // An ID of zeros alone has no first digit to find and is shown as "0".
  return first == std::string::npos ? "0" : text.substr(first);
}

std::expected<void, std::string> verify_minisign(int fd, const MinisignSignature& signature,
                                                 const MinisignPublicKey& key) {
  auto sodium = sodium_api();
  if (!sodium) return std::unexpected(sodium.error());
  const SodiumApi& api = **sodium;
  // Equal IDs prove nothing, as the signature checks below decide; this test gives a clearer error
  // when the wrong key is in use.
  if (signature.key_id != key.key_id)
    return std::unexpected("signed with another key (key ID " + key_id_text(signature.key_id) + ", expected " +
                           key_id_text(key.key_id) + ")");
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected("cannot read the package: " + system_error_text(errno));
  auto size = static_cast<size_t>(st.st_size);

  bool valid = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No hash key, and the longest output, 64 bytes; generichash_final must be given the same
    // length.
    api.generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 16);
    // pread leaves the descriptor's own offset alone. The local offset grows by what was really
    // read, so short reads and interrupted calls lose nothing.
    for (off_t offset = 0;;) {
      ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected("cannot read the package: " + system_error_text(errno));
      if (n == 0) break;
      api.generichash_update(&state, buf.data(), static_cast<size_t>(n));
      offset += n;
    }
    unsigned char hash[crypto_generichash_BYTES_MAX];
    api.generichash_final(&state, hash, sizeof hash);
    valid = api.sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data()) == 0;
  } else {
    // The legacy form signs the message itself, which Ed25519 cannot take in pieces.
    const unsigned char* data = reinterpret_cast<const unsigned char*>("");
    void* map = MAP_FAILED;
    // mmap refuses a length of 0, so an empty file is checked as the empty message instead.
    if (size > 0) {
      map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map == MAP_FAILED) return std::unexpected("cannot read the package: " + system_error_text(errno));
      data = static_cast<const unsigned char*>(map);
    }
    valid = api.sign_verify_detached(signature.signature.data(), data, size, key.key.data()) == 0;
    if (map != MAP_FAILED) ::munmap(map, size);
  }
  if (!valid) return std::unexpected("the signature does not match the package");

  // The signed message is the 64 raw signature bytes followed by the comment without its "trusted
  // comment: " prefix. This ties the comment to this one signature: a comment line and its
  // signature copied from another file would fail.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (api.sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0)
    return std::unexpected("the trusted comment's signature does not verify");
  return {};
}

}  // namespace velmora
