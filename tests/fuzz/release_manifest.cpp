// The self-updater's release manifest and what an update check makes of it, with the
// version texts it compares.
#include "fuzz.hpp"
#include "update/updater.hpp"
#include "base/utf8.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::as_text(data, size);
  if (text.size() > kDocumentLimit) return 0;
  auto manifest = parse_release_manifest(text);
  if (!manifest) {
    FUZZ_CHECK(manifest.error().starts_with("Invalid update manifest: "));
    return 0;
  }
  FUZZ_CHECK(!manifest->version.empty());
  // Never older than itself, and the order is strict.
  FUZZ_CHECK(!version_older(manifest->version, manifest->version));
  for (std::string_view current : {"1.1.1", "0.0.0", "v99999999999999999999.1", "x"}) {
    bool newer = version_older(current, manifest->version);
    FUZZ_CHECK(!(newer && version_older(manifest->version, current)));
    auto update = update_from_manifest(text, current, kUpdateTarget);
    if (!update || !*update) continue;
    FUZZ_CHECK(newer);
    // Plain http only to this machine's own test server.
    std::string_view url = (*update)->url;
    FUZZ_CHECK(url.starts_with("https://") || url.starts_with("http://localhost") || url.starts_with("http://127.0.0.1"));
    FUZZ_CHECK(is_valid_utf8(dump_compact(to_json(**update))));
  }
  return 0;
}
