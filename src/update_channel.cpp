/*
 * Fetches a JSON document from an update address and hands web addresses to the desktop's opener.
 * Both public functions pass the address through url_allowed before anything else, then do the
 * slow part inside run_blocking. A fetch runs through one libcurl transfer that gathers the body
 * in memory, checks the status and parses the text. Failures come back as message strings.
 */
#include "update_channel.hpp"

#include <curl/curl.h>

#include <memory>

#include "pool.hpp"
#include "process.hpp"

namespace velmora {

bool url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  // Plain http only for a local test server. The host must be exactly "localhost": a bare
  // prefix test would also pass "localhost.example.com" or "localhost@elsewhere".
  constexpr std::string_view kLocal = "http://localhost";
  if (!url.starts_with(kLocal)) return false;
  auto rest = url.substr(kLocal.size());
  if (rest.starts_with(':')) {
    size_t end = 1;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (end == 1) return false;
    rest.remove_prefix(end);
  }
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

namespace {

// libcurl calls this once for each piece of the body, so it must append, not assign. Returning any
// other count than it was given makes libcurl abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

std::expected<Json, std::string> get_channel(const std::string& url) {
  // The static runs the global set-up once, on the first call, even with several threads arriving
  // together. Its result is kept, so a failed set-up is reported by every later call too.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected("HTTP client error: " + std::string(curl_easy_strerror(global)));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("HTTP client error: could not create a transfer handle");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const char* header : {"Accept: application/json", "Cache-Control: no-cache"}) {
    // On failure curl_slist_append returns null and leaves the old list alone, so headers still
    // owns and frees it.
    curl_slist* longer = curl_slist_append(headers.get(), header);
    if (!longer) return std::unexpected("HTTP client error: out of memory");
    // After the first header the returned head is the same pointer headers already holds. Without
    // the release, reset would free the list it is about to own.
    headers.release();
    headers.reset(longer);
  }

  std::string body;
  // Starts empty so that the failure message below can tell whether libcurl wrote a detail here or
  // only the general text for the code is available.
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = curl.get();
  // The first option that fails keeps its code in rc and skips the rest, so one test at the end
  // covers the whole chain. Numeric options carry an L because the call is variadic and reads a
  // long.
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // libcurl keeps the pointer and does not copy the list, so headers must live until the transfer
  // is over.
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);  // the whole exchange
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // many threads, no SIGALRM
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect must not lead the request off https: only the address itself was checked.
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // Stricter than the first request: a local http server may answer directly or redirect to https,
  // but not to another http address.
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (rc != CURLE_OK) return std::unexpected("HTTP client error: " + std::string(curl_easy_strerror(rc)));

  rc = curl_easy_perform(h);
  if (rc != CURLE_OK)
    return std::unexpected("Update check failed: " + std::string(error[0] ? error : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // libcurl counts a 404 or 500 as a completed transfer, so the status needs its own test. After
  // redirects it is the status of the last response.
  if (status < 200 || status > 299) return std::unexpected("Update check failed (" + std::to_string(status) + ")");
  auto doc = parse_generic_json(body);
  if (!doc) return std::unexpected("Invalid update channel JSON: " + doc.error());
  return doc;
}

#ifdef __APPLE__
constexpr const char* kUrlOpener = "open";
#else
constexpr const char* kUrlOpener = "xdg-open";
#endif

// Rendered the way the system describes a finished child: "exit status: 3".
std::string exit_status_text(int exit_code) {
  if (exit_code < 0) return "terminated by a signal";
  return "exit status: " + std::to_string(exit_code);
}

}  // namespace

std::expected<Json, std::string> fetch_update_channel(std::string url) {
  if (!url_allowed(url)) return std::unexpected("Update URL must be https");
  // The task owns its address by move, not by reference. Two layers come back: the outer error is
  // run_blocking's own, the inner result is get_channel's.
  auto fetched = run_blocking([url = std::move(url)] { return get_channel(url); });
  if (!fetched) return std::unexpected(fetched.error());
  return *fetched;
}

// An allowed address begins with "http", so the opener cannot take it for an option.
std::expected<void, std::string> open_external_url(std::string url) {
  if (!url_allowed(url)) return std::unexpected("Only https URLs can be opened");
  // Output inherited, not captured: the opener may leave a browser running that holds on
  // to its output, and a captured pipe would then never reach its end.
  auto run = run_blocking([url = std::move(url)] { return run_process({kUrlOpener, url}, Output::Inherit); });
  // Three outcomes are told apart in turn: the blocking task failed, the opener could not be run,
  // or it ran and ended with a code other than 0.
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::unexpected("Failed to open URL: " + run->error());
  if (int code = (*run)->exit_code; code != 0)
    return std::unexpected("Failed to open URL (exit " + exit_status_text(code) + ")");
  return {};
}

}  // namespace velmora
