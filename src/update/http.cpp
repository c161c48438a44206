/*
 * Performs GET requests through the libcurl table, collecting the body in memory or writing it to
 * a caller's descriptor. Both entry points fill a Transfer and pass it to perform, which checks
 * the address, sets up the handle and runs it. During the run curl hands each piece of body to
 * on_body, which enforces the status and size limits and reports progress. The callback can only
 * stop curl by returning a short count, so it leaves the reason in the Transfer, and perform turns
 * that into the error text.
 */
#include "update/http.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/fd.hpp"
#include "update/curl_api.hpp"
#include "base/os_error.hpp"

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Plain http only for a local test server, and only the exact host: a prefix test would
// also pass "localhost.example.com", "127.0.0.1@elsewhere" or "127.0.0.10". Port digits
// only; then the path, query, fragment or nothing.
bool plain_http_to_this_machine(std::string_view url) {
  for (std::string_view local : {"http://localhost", "http://127.0.0.1"}) {
    if (!url.starts_with(local)) continue;
    auto rest = url.substr(local.size());
    if (rest.starts_with(':')) {
      size_t end = 1;
      while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
      if (end == 1) return false;
      rest.remove_prefix(end);
    }
    return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
  }
  return false;
}

// The state of one request, shared by perform and the write callback. Exactly one of `body` and
// `fd` is the destination: a null `body` means the descriptor is used. `refused_status`,
// `too_large`, `write_error` and `callback_failed` record why the callback stopped the transfer.
struct Transfer {
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;
  uint64_t max_bytes = 0;
  std::string* body = nullptr;  // into memory, or
  int fd = -1;                  // into a file
  const DownloadProgress* progress = nullptr;

  uint64_t received = 0;
  long refused_status = 0;  // a status outside 2xx: its body is not wanted
  bool too_large = false;
  int write_error = 0;
  bool callback_failed = false;

  bool started = false;
  // Bytes stored since the last progress event, not the total.
  uint64_t pending = 0;
  Clock::time_point last_event{};

  // The callback is the caller's code inside curl's C frames: nothing may unwind through them.
  bool emit(const DownloadEvent& event) {
    // Without a callback, as in http_get, events count as delivered, so the transfer goes on.
    if (!progress || !*progress) return true;
    try {
      (*progress)(event);
      return true;
    } catch (...) {
      callback_failed = true;
      return false;
    }
  }

  bool start() {
    started = true;
    last_event = Clock::now();
    curl_off_t length = -1;
    DownloadEvent event{.kind = DownloadEvent::Kind::Started};
    // curl gives -1 when the server stated no length; the event then carries no content length.
    if (api->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      event.content_length = static_cast<uint64_t>(length);
    return emit(event);
  }

  bool flush_progress() {
    if (pending == 0) return true;
    DownloadEvent event{.kind = DownloadEvent::Kind::Progress, .chunk_length = pending};
    // Cleared before the event goes out, so no byte is reported twice and the chunk lengths add up
    // to `received`.
    pending = 0;
    last_event = Clock::now();
    return emit(event);
  }
};

// Returns `n` when the piece was stored; the 0 on refusal differs from the count curl passed,
// which makes curl abort with a write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  // The first piece is the earliest point where the final status is known and nothing has been
  // stored yet, so an error page never reaches the file or the string.
  if (!t.started) {
    long status = 0;
    t.api->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      t.refused_status = status;
      return 0;
    }
    curl_off_t length = -1;
    if (t.api->easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0 &&
        static_cast<uint64_t>(length) > t.max_bytes) {
      t.too_large = true;
      return 0;
    }
    if (!t.start()) return 0;
  }
  // `received` never exceeds `max_bytes`, so the subtraction cannot wrap, whereas adding `n` to
  // `received` could. With a cap of 100 and 90 received, 10 more bytes pass and 11 are refused
  // whole.
  if (n > t.max_bytes - t.received) {
    t.too_large = true;
    return 0;
  }
  if (t.body) {
    t.body->append(data, n);
  } else {
    if (int err = write_all(t.fd, data, n)) {
      t.write_error = err;
      return 0;
    }
  }
  t.received += n;
  t.pending += n;
  // Pieces arriving within the interval are added together into one event. What is still pending
  // at the end is sent by http_download's last flush.
  if (t.progress && Clock::now() - t.last_event >= kProgressInterval && !t.flush_progress()) return 0;
  return n;
}

// Returns the 2xx status, or an error text; the body has by then gone to the destination named in
// `t`. Failures before the transfer runs read "HTTP client error", apart from a refused address.
std::expected<long, std::string> perform(const HttpRequest& request, Transfer& t) {
  auto client_error = [](const std::string& e) { return std::unexpected("HTTP client error: " + e); };
  auto failed = [&](const std::string& e) { return std::unexpected(request.what + " failed: " + e); };
  if (!http_url_allowed(request.url)) return failed("the address must be https");

  auto loaded = curl_api();
  if (!loaded) return client_error(loaded.error());
  const CurlApi& api = **loaded;
  std::unique_ptr<CURL, decltype(api.easy_cleanup)> curl(api.easy_init(), api.easy_cleanup);
  if (!curl) return client_error("could not create a transfer handle");
  std::unique_ptr<curl_slist, decltype(api.slist_free_all)> headers(nullptr, api.slist_free_all);
  for (const auto& header : request.headers) {
    curl_slist* longer = api.slist_append(headers.get(), header.c_str());
    if (!longer) return client_error("out of memory");
    // Appending to a non-empty list returns the same head, so the old pointer must be let go
    // first: a plain reset would free the list just extended. On a failed append the old list is
    // still owned and gets freed.
    headers.release();
    headers.reset(longer);
  }

  t.api = &api;
  t.curl = curl.get();
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = curl.get();
  auto timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count();
  // Each option is set only while the earlier ones succeeded, so a refused one, such as a protocol
  // limit, stops the request instead of being silently left out.
  CURLcode rc = api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  // A stalled server fails in a minute, not at the end of a long package time-out.
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // many threads, no SIGALRM
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect must not lead the request off https: only the address itself was checked.
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Refuses a stated length over the cap before any body; the write callback counts the rest.
  if (rc == CURLE_OK)
    rc = api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<uint64_t>(t.max_bytes, INT64_MAX)));
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (rc == CURLE_OK) rc = api.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (rc != CURLE_OK) return client_error(api.easy_strerror(rc));

  rc = api.easy_perform(h);
  long status = 0;
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The recorded reasons come before `rc`, because a callback that stopped the transfer shows up
  // there only as a general write error.
  if (t.refused_status) return std::unexpected(request.what + " failed (" + std::to_string(t.refused_status) + ")");
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return failed("the response is larger than " + size_text(t.max_bytes));
  if (t.write_error) return failed("could not write the file: " + system_error_text(t.write_error));
  if (t.callback_failed) return failed("the progress report failed");
  if (rc != CURLE_OK) return failed(error[0] ? error : api.easy_strerror(rc));
  // Catches an error status that came without a body, where the write callback never ran to refuse
  // it.
  if (status < 200 || status > 299) return std::unexpected(request.what + " failed (" + std::to_string(status) + ")");
  return status;
}

}  // namespace

bool http_url_allowed(std::string_view url) {
  return url.starts_with("https://") || plain_http_to_this_machine(url);
}

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request) {
  HttpResponse response;
  Transfer t{.max_bytes = request.max_bytes, .body = &response.body};
  auto status = perform(request, t);
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  return response;
}

// Writes from the descriptor's current position and leaves it open for the caller. After a
// failure, the bytes already written stay in the file.
std::expected<uint64_t, std::string> http_download(const HttpRequest& request, int fd,
                                                   const DownloadProgress& progress) {
  Transfer t{.max_bytes = request.max_bytes, .fd = fd, .progress = &progress};
  auto status = perform(request, t);
  if (!status) return std::unexpected(status.error());
  // An empty body never reached the write callback.
  if ((!t.started && !t.start()) || !t.flush_progress() || !t.emit({.kind = DownloadEvent::Kind::Finished}))
    return std::unexpected(request.what + " failed: the progress report failed");
  return t.received;
}

// Rounds to the nearest tenth in whole numbers: 1536 bytes give (15360 + 512) / 1024 = 15 tenths,
// "1.5 KiB". The unit is chosen before rounding, so one byte under a MiB reads "1024 KiB".
std::string size_text(uint64_t bytes) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024;
  auto scaled = [](uint64_t value, uint64_t unit, const char* name) {
    // One decimal, dropped when it is zero: "1 MiB", "1.5 MiB".
    uint64_t tenths = (value * 10 + unit / 2) / unit;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10) text += "." + std::to_string(tenths % 10);
    return text + " " + name;
  };
  if (bytes >= kMiB) return scaled(bytes, kMiB, "MiB");
  if (bytes >= kKiB) return scaled(bytes, kKiB, "KiB");
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace velmora
