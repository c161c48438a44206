/*
 * Turns account hosts into git credential keys and back, checks a profile's accounts, and scores
 * how well a credential section fits a remote address. Hosts pass through account_url first, so a
 * bare host and its https URL are handled alike when keys are built or hosts compared. Matching
 * instead splits both addresses with parse_url, which normalises case, default ports and trailing
 * slashes before anything is compared. Validation stops at the first problem and returns its
 * message.
 */
#include "accounts.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace velmora {

namespace {

bool starts_with_scheme(std::string_view host) {
  auto lower = ascii_lower(host.substr(0, 8));
  return lower.starts_with("https://") || lower.starts_with("http://");
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// host[:port][/path]: the host part letters, digits, "-", "." and "_" (or an IPv6 address
// in brackets), the port digits.
bool is_host_form(std::string_view text) {
  auto slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  // A lone slash after the host is refused: "github.com/" fails, "github.com/acme" passes.
  if (slash != std::string_view::npos && text.substr(slash + 1).empty()) return false;
  std::string_view name = authority, port;
  // An IPv6 address has colons of its own, so the port can only be looked for after the closing
  // bracket: "[::1]:8443" gives the name "::1" and the port "8443".
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    name = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    if (rest == ":") return false;
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
      return false;
  } else {
    auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      name = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    if (!std::ranges::all_of(name, [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
        }))
      return false;
  }
  // An empty port passes here because it means none was given; a colon with nothing after it was
  // already refused in both branches.
  return port.size() <= 5 && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

struct Url {
  std::string scheme, user, host, port, path;
};

// Gives nothing for text without "://", for a scheme other than http or https, for an unclosed
// bracket and for an empty host. Scheme and host come back in lower case; user and path keep
// theirs.
std::optional<Url> parse_url(std::string_view text) {
  Url u;
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  u.scheme = ascii_lower(text.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // The last "@" ends the user part, so one inside the user or password does not cut the host
  // short. From "ana:pw@host" only "ana" is kept.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    u.user = std::string(user.substr(0, user.find(':')));  // a password in the address is not the user
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets stay part of the host, so its inner colons are never taken for a port.
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.port = std::string(authority.substr(close + 2));
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    u.port = std::string(authority.substr(colon + 1));
  }
  if (host.empty()) return std::nullopt;
  u.host = ascii_lower(host);
  if ((u.scheme == "https" && u.port == "443") || (u.scheme == "http" && u.port == "80")) u.port.clear();
  while (path.ends_with('/')) path.remove_suffix(1);
  u.path = std::string(path);
  return u;
}

// A section's host against an address's, label by label: "*" stands for any one label.
bool host_matches(std::string_view pattern, std::string_view host) {
  while (true) {
    auto pd = pattern.find('.'), hd = host.find('.');
    std::string_view pl = pattern.substr(0, pd), hl = host.substr(0, hd);
    if (pl != "*" && pl != hl) return false;
    // Both sides must run out of labels together. "*.example.com" fits "git.example.com" but
    // neither "example.com" nor "a.b.example.com", since the star takes exactly one label.
    if ((pd == std::string_view::npos) != (hd == std::string_view::npos)) return false;
    if (pd == std::string_view::npos) return true;
    pattern.remove_prefix(pd + 1);
    host.remove_prefix(hd + 1);
  }
}

}  // namespace

std::optional<size_t> credential_url_match(std::string_view section_url, std::string_view remote_url) {
  auto section = parse_url(section_url);
  auto remote = parse_url(remote_url);
  if (!section || !remote) return std::nullopt;
  if (section->scheme != remote->scheme || !host_matches(section->host, remote->host) || section->port != remote->port)
    return std::nullopt;
  // A section without a user applies to any user; one with a user needs the address to name the
  // same one, letter case included.
  if (!section->user.empty() && section->user != remote->user) return std::nullopt;
  const std::string& want = section->path;
  // The added "/" keeps the prefix on a path boundary: "/acme" covers "/acme" and "/acme/repo" but
  // not "/acme-tools".
  if (!want.empty() && !(remote->path == want || remote->path.starts_with(want + "/"))) return std::nullopt;
  // Doubling the path length leaves room for the user as a tie-break only: "/acme" scores 10, or
  // 11 with a user, and a path one character longer scores at least 12. A section with neither
  // scores 0, which is still a match, so test the optional and not the number.
  return want.size() * 2 + (section->user.empty() ? 0 : 1);
}

std::string url_user(std::string_view remote_url) {
  // An empty result means either that the address names no user or that it could not be parsed.
  auto u = parse_url(remote_url);
  return u ? u->user : std::string();
}

std::string account_url(std::string_view host) {
  if (starts_with_scheme(host)) return std::string(host);
  return "https://" + std::string(host);
}

std::string account_host_text(std::string_view url) {
  if (ascii_lower(url.substr(0, 8)) == "https://") return std::string(url.substr(8));
  return std::string(url);
}

bool same_account_host(std::string_view a, std::string_view b) {
  return ascii_lower(account_url(a)) == ascii_lower(account_url(b));
}

std::string account_key(const Account& account) { return "credential." + account_url(account.host) + ".username"; }

std::optional<std::string> account_key_url(std::string_view key) {
  constexpr std::string_view kSection = "credential.", kName = ".username";
  // The two fixed parts must not overlap and the URL between them must not be empty.
  // "credential.username", at 19 characters against their 20, is refused here before the substr
  // calls below.
  if (key.size() <= kSection.size() + kName.size()) return std::nullopt;
  if (ascii_lower(key.substr(0, kSection.size())) != kSection) return std::nullopt;
  if (ascii_lower(key.substr(key.size() - kName.size())) != kName) return std::nullopt;
  // The prefix and suffix match in any letter case, but the middle is returned as written and is
  // not checked to be a URL.
  return std::string(key.substr(kSection.size(), key.size() - kSection.size() - kName.size()));
}

Check validate_accounts(std::string_view profile_name, const std::vector<Account>& accounts) {
  std::string profile = "Profile \"" + std::string(trim(profile_name)) + "\": ";
  auto refuse = [&](const std::string& why) { return std::unexpected(profile + why); };
  if (accounts.size() > kMaxAccountsPerProfile)
    return std::unexpected("Too many accounts in \"" + std::string(trim(profile_name)) + "\" (max " +
                           std::to_string(kMaxAccountsPerProfile) + ")");
  for (const auto& a : accounts) {
    if (a.host.empty()) return refuse("an account needs a host, such as github.com");
    std::string host = a.host;
    // Blanks and line breaks are tested before the host's form, so the message names the exact
    // cause instead of the general "is not a host name".
    if (std::ranges::any_of(a.host, is_blank)) return refuse("the account host \"" + host + "\" contains a blank");
    if (std::ranges::any_of(a.host, is_line_break)) return refuse("the account host \"" + host + "\" contains a line break");
    std::string_view rest = a.host;
    if (starts_with_scheme(rest)) rest.remove_prefix(rest.find("//") + 2);
    // Control characters are the plain-text check's to name; here only the form.
    if (!std::ranges::any_of(rest, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }) &&
        !is_host_form(rest))
      return refuse("the account host \"" + host +
                    "\" is not a host name: use a host with an optional :port and /path, such as github.com, "
                    "github.com/acme or git.example.com:8443");
    std::string shown = account_host_text(account_url(a.host));
    if (a.username.empty()) return refuse("the account for " + shown + " needs a username");
    std::string user = a.username;
    if (std::ranges::any_of(a.username, is_blank))
      return refuse("the username \"" + user + "\" for " + shown + " contains a blank");
    if (std::ranges::any_of(a.username, is_line_break))
      return refuse("the username \"" + user + "\" for " + shown + " contains a line break");
    if (a.username.size() > kMaxAccountUsernameBytes)
      return refuse("the username for " + shown + " is longer than " +
                    std::to_string(kMaxAccountUsernameBytes) + " bytes");
  }
  for (size_t i = 0; i < accounts.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (same_account_host(accounts[i].host, accounts[j].host))
        return refuse("two usernames for " + account_host_text(account_url(accounts[i].host)) + " (\"" +
                      accounts[j].username + "\" and \"" + accounts[i].username +
                      "\"): a profile pushes to a host as one account");
  return {};
}

}  // namespace velmora
