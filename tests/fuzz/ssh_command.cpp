// "core.sshCommand" values as the global configuration holds them, hand-written ones too.
// The key path found is a piece of the value, and the form activation writes gives back
// the path it was written with.
#include "fuzz.hpp"
#include "git.hpp"
#include "identity.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::as_text(data, size);
  auto key = ssh_key_from_command(text);
  FUZZ_CHECK(text.find(key) != std::string_view::npos);
  if (text.find('\'') == std::string_view::npos) {
    std::string written = "ssh -i '" + std::string(text) + "' -o IdentitiesOnly=yes";
    FUZZ_CHECK(ssh_key_from_command(written) == text);
  }
  return 0;
}
