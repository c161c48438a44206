// minisign public keys and signatures as the updater reads them: the file text itself, and
// the Base64 of it that the build setting and the manifest carry. A signature that reads is
// checked against a small file, which it must never pass.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz.hpp"
#include "update/minisign.hpp"

using namespace velmora;

namespace {

int package_fd() {
  static int fd = [] {
    int f = ::memfd_create("package", 0);
    if (f >= 0) (void)!::write(f, "package", 7);
    return f;
  }();
  return fd;
}

void read_both(std::string_view text) {
  auto key = parse_minisign_public_key(text);
  auto signature = parse_minisign_signature(text);
  if (key) FUZZ_CHECK(!key_id_text(key->key_id).empty());
  if (!signature) return;
  FUZZ_CHECK(!key_id_text(signature->key_id).empty());
  MinisignPublicKey own{.key_id = signature->key_id, .key = {}};
  if (key) own.key = key->key;
  if (int fd = package_fd(); fd >= 0) FUZZ_CHECK(!verify_minisign(fd, *signature, own).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::as_text(data, size);
  read_both(text);
  if (auto decoded = decode_base64(text)) read_both(*decoded);
  return 0;
}
