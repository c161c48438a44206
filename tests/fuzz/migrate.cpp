// The previous edition's profile list: what migration takes from a candidate file and then
// hands to the store.
#include "fuzz.hpp"
#include "migrate.hpp"
#include "storage.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto taken = legacy_profiles_from_text(fuzz::as_text(data, size));
  if (!taken) return 0;
  FUZZ_CHECK(!taken->empty());
  for (auto& p : *taken) {
    sanitize_profile(p);
    (void)validate_profile(p);
  }
  auto reread = parse_json(profiles_to_text(*taken));
  FUZZ_CHECK(reread.has_value());
  auto again = profiles_from_json(*reread);
  FUZZ_CHECK(again.has_value() && *again == *taken);
  return 0;
}
