/*
 * Looks up libcurl's functions at run time, runs its global set-up, and shares the resulting table
 * with the whole process.
 */
#include "update/curl_api.hpp"

#include "update/dl.hpp"

namespace velmora {

namespace {

std::expected<CurlApi, std::string> open_curl() {
  auto api = load_functions<CurlApi>("libcurl.so.4", "libcurl", [](FunctionFinder& find, CurlApi& api) {
    find(api.global_init, "curl_global_init");
    find(api.easy_init, "curl_easy_init");
    find(api.easy_cleanup, "curl_easy_cleanup");
    find(api.easy_setopt, "curl_easy_setopt");
    find(api.easy_perform, "curl_easy_perform");
    find(api.easy_getinfo, "curl_easy_getinfo");
    find(api.easy_strerror, "curl_easy_strerror");
    find(api.slist_append, "curl_slist_append");
    find(api.slist_free_all, "curl_slist_free_all");
  });
  if (!api) return api;
  // Global set-up has to come before the first easy handle. Running it inside the once-only load
  // keeps threads from racing on it; a failure is kept too, so later calls get the same error
  // without a retry.
  if (CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return std::unexpected(std::string(api->easy_strerror(rc)));
  return api;
}

}  // namespace

std::expected<const CurlApi*, std::string> curl_api() { return load_once<CurlApi, open_curl>(); }

}  // namespace velmora
