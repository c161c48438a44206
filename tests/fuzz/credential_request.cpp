// What git writes to `velmora credential get`, from whatever runs it: each field read
// holds no line break and reads the same when written back as git would write it.
#include "credential_helper.hpp"
#include "fuzz.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = parse_credential_request(fuzz::as_text(data, size));
  for (const std::string* field : {&r.protocol, &r.host, &r.username})
    FUZZ_CHECK(field->find('\n') == std::string::npos && field->find('\0') == std::string::npos);
  std::string again = "protocol=" + r.protocol + "\nhost=" + r.host + "\nusername=" + r.username + "\n\n";
  // A value ending in "\r" loses it on the way back, as git's own reader does.
  if (!r.protocol.ends_with('\r') && !r.host.ends_with('\r') && !r.username.ends_with('\r'))
    FUZZ_CHECK(parse_credential_request(again) == r);
  return 0;
}
