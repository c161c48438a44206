// gh's hosts file, which gh and the user edit: whatever it holds, the reader answers hosts
// by lower-case name, each account named once at most per line read, and never a host
// with a blank name.
#include "fuzz.hpp"
#include "gh_accounts.hpp"

#include "base/utf8.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto hosts = parse_gh_hosts(fuzz::as_text(data, size));
  for (const auto& [name, host] : hosts) {
    FUZZ_CHECK(name == ascii_lower(name));
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(host.active.find('\n') == std::string::npos);
  }
  return 0;
}
