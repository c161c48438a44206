// The import file: every profile it hands the page passes the store's own checks.
#include "fuzz.hpp"
#include "storage.hpp"
#include "transfer.hpp"
#include "base/utf8.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto profiles = read_import_text(fuzz::as_text(data, size));
  if (!profiles) {
    FUZZ_CHECK(!profiles.error().empty());
    return 0;
  }
  FUZZ_CHECK(!profiles->empty() && profiles->size() <= kMaxProfiles);
  for (const auto& p : *profiles) FUZZ_CHECK(validate_profile(p).has_value());
  FUZZ_CHECK(is_valid_utf8(dump_compact(to_json(*profiles))));
  return 0;
}
