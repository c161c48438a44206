// Shortcut texts from the settings file and the settings dialog. A text that reads has a
// canonical form that reads back to the same shortcut, with a key the platforms can map.
#include <algorithm>

#include "accelerator.hpp"
#include "fuzz.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = parse_accelerator(fuzz::as_text(data, size));
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty());
    return 0;
  }
  static const auto codes = accelerator_key_codes();
  FUZZ_CHECK(std::ranges::find(codes, parsed->key) != codes.end());
  auto canonical = accelerator_to_string(*parsed);
  auto again = parse_accelerator(canonical);
  FUZZ_CHECK(again.has_value() && *again == *parsed);
  FUZZ_CHECK(accelerator_to_string(*again) == canonical);
  return 0;
}
