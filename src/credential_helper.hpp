// `velmora credential`: a git credential helper for people whose HTTPS pushes go through
// the GitHub CLI. gh's own helper hands git the account gh has active, whatever username
// the folder rules ask for; this one answers with gh's token for the very username git
// asks for, and stays silent otherwise so that the next helper runs.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// What git tells a helper on standard input (key=value lines up to a blank one), the keys
// this helper looks at. Outside data: read bounded, anything odd skipped.
struct CredentialRequest {
  std::string protocol, host, username;
  bool operator==(const CredentialRequest&) const = default;
};
inline constexpr size_t kMaxCredentialRequestBytes = 64 * 1024;
CredentialRequest parse_credential_request(std::string_view text);

// What `velmora credential get` prints: "username=…\npassword=…\n" from
// `gh auth token --hostname HOST --user USERNAME` when the request is https, names a
// username, and gh knows the host; "" otherwise (and whenever gh fails).
std::string credential_answer(const CredentialRequest& request);

}  // namespace velmora
