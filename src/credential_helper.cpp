#include "credential_helper.hpp"

#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "gh_accounts.hpp"

namespace velmora {

CredentialRequest parse_credential_request(std::string_view text) {
  CredentialRequest r;
  text = text.substr(0, kMaxCredentialRequestBytes);
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the request ends at its first blank line
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    // A value with a NUL would be cut short on its way to gh: such a request is not answered.
    if (value.find('\0') != std::string_view::npos) value = {};
    if (key == "protocol") r.protocol = value;
    else if (key == "host") r.host = value;
    else if (key == "username") r.username = value;
  }
  return r;
}

std::string credential_answer(const CredentialRequest& request) {
  if (request.protocol != "https" || request.host.empty() || request.username.empty()) return "";
  // gh takes both as arguments: one that looks like an option must not become one.
  if (request.host.starts_with('-') || request.username.starts_with('-')) return "";
  if (!find_program("gh")) return "";
  std::string host = ascii_lower(request.host);
  GhHosts hosts = read_gh_hosts();
  if (!hosts.contains(host)) return "";
  auto r = run_process({"gh", "auth", "token", "--hostname", host, "--user", request.username});
  if (!r || r->exit_code != 0) return "";
  std::string_view token = trim(r->out);
  if (token.empty() || token.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) return "";
  return "username=" + request.username + "\npassword=" + std::string(token) + "\n";
}

}  // namespace velmora
