// The connection test of the editor: ssh once against git@<host> with only the chosen key,
// and the host's greeting read as a verdict.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "models.hpp"

namespace velmora {

struct SshTestResult {
  bool success = false;
  std::string message;
  bool operator==(const SshTestResult&) const = default;
};
OrderedJson to_json(const SshTestResult& r);

// What the host printed, as a verdict and one line of at most 300 characters.
SshTestResult read_ssh_reply(std::string_view out, std::string_view err);

std::expected<SshTestResult, std::string> test_ssh_connection(std::string ssh_key, std::string host);

}  // namespace velmora
