// The profiles file: what loading does with its text, the checks a save makes on what it
// read, and the text a save writes, which must read back to the same list.
#include <unordered_map>

#include "fuzz.hpp"
#include "models.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::as_text(data, size);
  if (text.size() > kMaxProfilesFileBytes || !is_valid_utf8(text)) return 0;
  auto json = parse_json(text);
  if (!json) return 0;
  auto list = profiles_from_json(*json);
  if (!list) return 0;
  for (auto& p : *list) sanitize_profile(p);

  bool valid = list->size() <= kMaxProfiles;
  std::unordered_map<std::string, std::string> owners;
  for (const auto& p : *list) {
    valid = valid && validate_profile(p).has_value();
    if (!p.directories) continue;
    for (const auto& d : *p.directories) {
      auto folder = normalize_directory(d);
      if (!folder) continue;
      std::string key = to_lower_utf8(*folder);
      FUZZ_CHECK(is_valid_utf8(key));
      owners.try_emplace(std::move(key), p.name);
    }
  }

  // Written and read again, the list is unchanged, and sanitising it once more changes
  // nothing: what a save stores, a load gives back.
  auto written = profiles_to_text(*list);
  FUZZ_CHECK(is_valid_utf8(written));
  auto reread = parse_json(written);
  FUZZ_CHECK(reread.has_value());
  auto again = profiles_from_json(*reread);
  FUZZ_CHECK(again.has_value());
  for (auto& p : *again) sanitize_profile(p);
  FUZZ_CHECK(*again == *list);
  if (valid)
    for (const auto& p : *again) FUZZ_CHECK(validate_profile(p).has_value());
  return 0;
}
