// libcurl, opened the first time a request is made. Loading it with the libraries behind
// it costs more than a git run, and most runs of the program never make a request, so
// nothing links against it directly.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace velmora {

struct CurlApi {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The library, opened and initialised once for the whole process; the error is the
// loader's own text.
std::expected<const CurlApi*, std::string> curl_api();

}  // namespace velmora
