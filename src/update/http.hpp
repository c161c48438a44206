// Bounded HTTP GETs on libcurl: into memory for small documents, or streamed into a file
// for packages. Every answer is capped in size and time, and only https leaves the machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

inline constexpr uint64_t kDocumentLimit = 1 << 20;       // JSON documents: 1 MiB
inline constexpr uint64_t kPackageLimit = 256ull << 20;  // update packages: 256 MiB

// https, or plain http to exactly the host "localhost" or "127.0.0.1" (a local test server).
// Case and the rest of the address are taken byte for byte, as the channel command does.
bool http_url_allowed(std::string_view url);

struct HttpRequest {
  std::string url;
  // Names the request in messages: "<what> failed: <error>", "<what> failed (<status>)".
  std::string what = "Request";
  std::vector<std::string> headers;  // "Name: value"
  uint64_t max_bytes = kDocumentLimit;
  std::chrono::seconds timeout{20};  // the whole exchange, redirects and body included
};

struct HttpResponse {
  long status = 0;  // always 200 to 299: any other status is a failure
  std::string body;
};

// Failures: "HTTP client error: <error>" when curl cannot be set up, "<what> failed: <error>"
// for a refused address, a transport error, a time-out or a body over the cap, and
// "<what> failed (<status>)" for a status outside 200 to 299. Redirects stay on https.
std::expected<HttpResponse, std::string> http_get(const HttpRequest& request);

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<uint64_t> content_length;  // Started: when the server stated it
  uint64_t chunk_length = 0;               // Progress: bytes since the previous event
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// Streams the body into `fd` (written from its current offset) and answers its length.
// Reports Started once the answer is known good, Progress a few times a second at most
// (their lengths add up to the body's) and Finished after the last byte. A stated length
// over the cap is refused before the body; a body that grows past it is cut off.
std::expected<uint64_t, std::string> http_download(const HttpRequest& request, int fd,
                                                   const DownloadProgress& progress = {});

// "1.5 MiB", "256 MiB", "900 bytes": sizes in messages.
std::string size_text(uint64_t bytes);

}  // namespace velmora
