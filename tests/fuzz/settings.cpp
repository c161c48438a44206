// The settings file, read the way loading reads it: strictly first, then leniently, where a
// repeated key keeps its last value. A record that reads must also write and read back.
#include "accelerator.hpp"
#include "fuzz.hpp"
#include "models.hpp"
#include "settings.hpp"
#include "base/utf8.hpp"

using namespace velmora;

namespace {

constexpr size_t kMaxSettingsBytes = 1024 * 1024;

AppSettings read_settings(std::string_view text) {
  if (text.size() > kMaxSettingsBytes || !is_valid_utf8(text)) return {};
  auto json = parse_json(text);
  auto strict = json ? settings_from_json(*json) : std::unexpected(json.error());
  if (strict) return *strict;
  auto lenient = parse_generic_json(text);
  return lenient ? settings_from_json(*lenient).value_or(AppSettings{}) : AppSettings{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AppSettings settings = read_settings(fuzz::as_text(data, size));

  // The shortcut check a save makes.
  std::string_view shortcut = trim(settings.global_shortcut);
  if (!shortcut.empty()) (void)parse_accelerator(shortcut);

  auto written = dump_pretty(to_json(settings));
  FUZZ_CHECK(is_valid_utf8(written));
  auto reread = parse_json(written);
  FUZZ_CHECK(reread.has_value());
  auto again = settings_from_json(*reread);
  FUZZ_CHECK(again.has_value() && *again == settings);
  return 0;
}
