/*
 * Checks reading minisign keys and signatures, then verifying a package with them. The parsing
 * tests feed hand-built texts in which one part is wrong at a time. The verifying tests sign a
 * real file with a generated key, parse both texts back and pass the results with an open
 * descriptor to verify_minisign. Each refusal is matched by its message, so a check that fails for
 * the wrong reason shows up.
 */
#include "update/minisign.hpp"

#include <fcntl.h>

#include "build_settings.hpp"
#include "base/fd.hpp"
#include "support.hpp"
#include "update_support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::error_of;
using testing::SigningKey;
using testing::TempHome;

TEST(Minisign, BuiltInKeyIsAPublicKeyFile) {
  // The build setting holds the whole key file in base64, comment line included, so it is decoded
  // once before the parser sees it.
  auto text = decode_base64(build::kUpdatePublicKey);
  ASSERT_TRUE(text) << text.error();
  auto key = parse_minisign_public_key(*text);
  ASSERT_TRUE(key) << key.error();
  // The comment line names the same key as the key line.
  EXPECT_NE(text->find("minisign public key " + key_id_text(key->key_id) + "\n"), std::string::npos) << *text;
  // The ID is printed from the last byte to the first, without a leading zero: 0E AD 28 6F C7 1D
  // 90 65 becomes EAD286FC71D9065, fifteen digits.
  EXPECT_EQ(key_id_text({0x65, 0x90, 0x1D, 0xC7, 0x6F, 0x28, 0xAD, 0x0E}), "EAD286FC71D9065");
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
  const std::string key_line = "RWSJcD0k0CaIhbhw+yedinW1daltRqL2DvERtTAznKZG425TNIb7ZiOR";
  // Windows line ends are accepted.
  ASSERT_TRUE(parse_minisign_public_key("untrusted comment: k\r\n" + key_line + "\r\n"));
  // The key line is 56 base64 characters, or 42 bytes. Cutting four characters removes exactly
  // three bytes, so the short key still decodes and only its length is wrong. The Xx entry has the
  // full 2 + 40 bytes, so only its algorithm mark is wrong.
  for (std::string bad : std::vector<std::string>{
           "",
           key_line,                                            // no comment line
           "untrusted comment: k\n",                             // no key line
           "comment: k\n" + key_line + "\n",                    // wrong first line
           "untrusted comment: k\n" + key_line + "\nmore\n",     // trailing text
           "untrusted comment: k\n" + key_line.substr(4) + "\n",  // short key
           "untrusted comment: k\nRW" + key_line.substr(2, 52) + "!!\n",
           "untrusted comment: k\n" + testing::base64("Xx" + std::string(40, 'a')) + "\n",  // not Ed25519
       })
    EXPECT_TRUE(error_of(parse_minisign_public_key(bad)).starts_with("Invalid update public key: ")) << bad;

  // Two algorithm bytes, eight of key ID and 64 of signature make 74 bytes. ED marks a signature
  // over the file's hash, Ed one over the file itself.
  const std::string sig_line = testing::base64("ED" + std::string(8, 'k') + std::string(64, 's'));
  const std::string global_line = testing::base64(std::string(64, 'g'));
  auto sig = parse_minisign_signature("untrusted comment: x\n" + sig_line + "\ntrusted comment: t\tfile:a\n" +
                                      global_line + "\n");
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(sig->trusted_comment, "t\tfile:a");
  // The EX entry keeps the full 74 bytes, so its length cannot be what gets it refused.
  for (std::string bad : std::vector<std::string>{
           "",
           "untrusted comment: x\n" + sig_line + "\n",
           "untrusted comment: x\n" + sig_line + "\ncomment: t\n" + global_line + "\n",
           "untrusted comment: x\n" + sig_line.substr(4) + "\ntrusted comment: t\n" + global_line + "\n",
           "untrusted comment: x\n" + testing::base64("EX" + std::string(72, 's')) + "\ntrusted comment: t\n" +
               global_line + "\n",
           "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + global_line.substr(8) + "\n",
           "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n%%%%\n",
           "untrusted comment: x\n" + sig_line + "\ntrusted comment: t\n" + global_line + "\nextra\n",
           std::string(20000, 'a'),
       })
    EXPECT_TRUE(error_of(parse_minisign_signature(bad)).starts_with("Malformed signature: ")) << bad;
}

class MinisignVerify : public TempHome {
 protected:
  SigningKey key, other;
  fs::path file;

  void SetUp() override {
    TempHome::SetUp();
    key = SigningKey::generate(root, "release");
    other = SigningKey::generate(root, "other");
    file = root / "package.tar.gz";
    // The length is 200,003, an odd number, so reading in blocks of any even size ends on a
    // partial one.
    write_file(file, std::string(200000, 'p') + "end");
  }

  // Returns the first error met: signature text, then key text, then verification. The file is
  // opened anew on each call, so reading starts at its beginning and sees what is on disk at that
  // moment.
  std::expected<void, std::string> verify(const std::string& signature_text, const SigningKey& with) {
    auto sig = parse_minisign_signature(signature_text);
    if (!sig) return std::unexpected(sig.error());
    auto pub = parse_minisign_public_key(with.public_file());
    if (!pub) return std::unexpected(pub.error());
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return verify_minisign(fd.get(), *sig, *pub);
  }
};

TEST_F(MinisignVerify, AcceptsBothFormsOfTheRightKey) {
  auto pub = parse_minisign_public_key(key.public_file());
  ASSERT_TRUE(pub) << pub.error();
  EXPECT_NE(key.public_file().find(key_id_text(pub->key_id)), std::string::npos);
  for (bool legacy : {false, true}) {
    std::string text = key.sign(file, legacy);
    ASSERT_EQ(parse_minisign_signature(text)->prehashed, !legacy);
    auto ok = verify(text, key);
    EXPECT_TRUE(ok) << (legacy ? "Ed: " : "ED: ") << ok.error();
  }
}

TEST_F(MinisignVerify, RefusesWhatDoesNotVerify) {
  std::string good = key.sign(file);
  auto lines = [&](std::string text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  auto g = lines(good);
  // In order: untrusted comment, signature, trusted comment, and the signature that covers the
  // trusted comment.
  ASSERT_EQ(g.size(), 4u);

  // Another key's signature: named by its key ID.
  auto by_other = verify(other.sign(file), key);
  ASSERT_FALSE(by_other);
  EXPECT_TRUE(error_of(by_other).starts_with("signed with another key (key ID ")) << error_of(by_other);

  // The trusted comment changed: its own signature no longer verifies.
  auto comment = verify(g[0] + "\n" + g[1] + "\ntrusted comment: timestamp:0\tfile:evil\n" + g[3] + "\n", key);
  // The package and its own signature are untouched, so this failure can come only from the last
  // line.
  EXPECT_EQ(error_of(comment), "the trusted comment's signature does not verify");

  // The same signature bytes claimed as the other algorithm.
  auto raw = decode_base64(g[1]);
  ASSERT_TRUE(raw);
  (*raw)[1] = 'd';
  // Turning ED into Ed leaves the 64 signature bytes as they were, but they are now checked
  // against the file instead of its hash.
  auto swapped = verify(g[0] + "\n" + testing::base64(*raw) + "\n" + g[2] + "\n" + g[3] + "\n", key);
  EXPECT_EQ(error_of(swapped), "the signature does not match the package");

  // One byte of the file changed, for either form.
  std::string legacy = key.sign(file, true);
  std::string bytes = read_file(file);
  // Both signatures were made before this change. Flipping the lowest bit turns a p into a q and
  // leaves the length alone.
  bytes[1000] ^= 1;
  write_file(file, bytes);
  EXPECT_EQ(error_of(verify(good, key)), "the signature does not match the package");
  EXPECT_EQ(error_of(verify(legacy, key)), "the signature does not match the package");
}

}  // namespace
}  // namespace velmora
