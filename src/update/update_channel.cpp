#include "update/update_channel.hpp"

#include "update/http.hpp"
#include "base/pool.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"

namespace velmora {

bool url_allowed(std::string_view url) { return http_url_allowed(url); }

namespace {

std::expected<Json, std::string> get_channel(const std::string& url) {
  // Capped like every document we fetch: a server that never stops sending must not fill
  // the memory.
  auto response = http_get({.url = url,
                            .what = "Update check",
                            .headers = {"Accept: application/json", "Cache-Control: no-cache"},
                            .max_bytes = kDocumentLimit,
                            .timeout = std::chrono::seconds(20)});
  if (!response) return std::unexpected(response.error());
  auto doc = parse_generic_json(response->body);
  if (!doc) return std::unexpected("Invalid update channel JSON: " + doc.error());
  return doc;
}

#ifdef __APPLE__
constexpr const char* kUrlOpener = "open";
#else
constexpr const char* kUrlOpener = "xdg-open";
#endif

// A line break or another control character in an address handed to another program can
// change what that program does with it.
bool has_control_characters(std::string_view url) { return any_code_point(url, is_control_char); }

constexpr const char* kControlCharacters = "The address contains control characters";

// Rendered the way the system describes a finished child: "exit status: 3".
std::string exit_status_text(int exit_code) {
  if (exit_code < 0) return "terminated by a signal";
  return "exit status: " + std::to_string(exit_code);
}

}  // namespace

std::expected<Json, std::string> fetch_update_channel(std::string url) {
  if (!url_allowed(url)) return std::unexpected("Update URL must be https");
  if (has_control_characters(url)) return std::unexpected(kControlCharacters);
  auto fetched = run_blocking([url = std::move(url)] { return get_channel(url); });
  if (!fetched) return std::unexpected(fetched.error());
  return *fetched;
}

std::expected<void, std::string> open_external_url(std::string url) {
  if (!url_allowed(url)) return std::unexpected("Only https URLs can be opened");
  if (has_control_characters(url)) return std::unexpected(kControlCharacters);
  // Output inherited, not captured: the opener may leave a browser running that holds on
  // to its output, and a captured pipe would then never reach its end.
  auto run = run_blocking([url = std::move(url)] { return run_process({kUrlOpener, url}, Output::Inherit); });
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::unexpected("Failed to open URL: " + run->error());
  if (int code = (*run)->exit_code; code != 0)
    return std::unexpected("Failed to open URL (exit " + exit_status_text(code) + ")");
  return {};
}

}  // namespace velmora
