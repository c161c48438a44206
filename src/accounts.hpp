// HTTPS accounts: which account a push to a host signs in as. Git asks every credential
// helper for `credential.<url>.username`, which an include file can hold, so an account
// follows a profile's folder and remote rules as its identity does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile.hpp"
#include "validate.hpp"

namespace velmora {

inline constexpr size_t kMaxAccountsPerProfile = 20;
inline constexpr size_t kMaxAccountUsernameBytes = 100;

// The URL git matches: "https://" and the host, unless the host is a full http(s) URL.
std::string account_url(std::string_view host);
// How messages and rows show a URL: without "https://", which is implied.
std::string account_host_text(std::string_view url);
// Whether two hosts name one URL (letter case aside): one account per host.
bool same_account_host(std::string_view a, std::string_view b);
// `credential.<url>.username`, as written and as git lists it (the URL keeps its case).
std::string account_key(const Account& account);
// The URL of a `credential.<url>.username` key, nothing for any other key.
std::optional<std::string> account_key_url(std::string_view key);

// How well a `credential.<url>` section applies to a remote address, as git matches them:
// the same scheme, host (letter case aside, a "*" standing for one label) and port (a default one left out), the
// section's user if it names one, and its path a prefix of the address's at a "/". The
// longer that path, the better; nothing when it does not apply or the address is no
// http(s) URL.
std::optional<size_t> credential_url_match(std::string_view section_url, std::string_view remote_url);
// The user an http(s) remote address names itself ("https://ana@host/…"): git asks for
// that one whatever the configuration says.
std::string url_user(std::string_view remote_url);

// A profile's accounts: each host a host name with an optional ":port" and "/path", or a
// full http(s) URL; no blanks or line breaks; a username of at most 100 bytes; at most 20;
// one username per host. Messages name the profile.
Check validate_accounts(std::string_view profile_name, const std::vector<Account>& accounts);

}  // namespace velmora
