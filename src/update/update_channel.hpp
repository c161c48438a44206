// The update channel document from the maker's server, and web addresses handed to the
// user's browser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace velmora {

// What an address may be for either: the rule of every request (http_url_allowed), https or
// a local test server.
bool url_allowed(std::string_view url);

// GET the update channel document and answer it parsed.
std::expected<Json, std::string> fetch_update_channel(std::string url);
// Hands the address to the platform's URL opener.
std::expected<void, std::string> open_external_url(std::string url);

}  // namespace velmora
