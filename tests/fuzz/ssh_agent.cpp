// What `ssh-add -L` answers, from an agent anybody may run: the first byte picks the exit
// status, the rest is standard output and error split at 0xFF. Every key read back is a
// key that reads the same again.
#include "fuzz.hpp"
#include "ssh_agent.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto f = fuzz::fields(fuzz::as_text(data + 1, size - 1), 2);
  auto keys = read_agent_listing(data[0] % 4, f[0], f[1], "/run/agent.sock");
  if (keys)
    for (const auto& key : *keys) FUZZ_CHECK(parse_ssh_public_key(public_key_text(key)) == key);
  return 0;
}
