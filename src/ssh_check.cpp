/*
 * Runs ssh once against a host with one chosen key and turns what it prints into a success flag
 * and a short message. test_ssh_connection checks the host and the key path, builds the argument
 * list, runs it through run_blocking and hands both output streams to read_ssh_reply, which runs
 * nothing and keeps no state.
 */
#include "ssh_check.hpp"

#include "base/pool.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"

namespace velmora {

OrderedJson to_json(const SshTestResult& r) {
  OrderedJson j = OrderedJson::object();
  j["success"] = r.success;
  j["message"] = r.message;
  return j;
}

namespace {

constexpr size_t kSshMessageChars = 300;

}  // namespace

SshTestResult read_ssh_reply(std::string_view out, std::string_view err) {
  // Hosts greet on standard error and exit non-zero even on success, so only the words count.
  std::string joined = utf8_lossy(out) + "\n" + utf8_lossy(err);
  std::string lower = to_lower_utf8(joined);
  bool success = false;
  // These must stay lower case: they are searched for in the lowered copy, while the message is
  // built from the original spelling.
  constexpr std::string_view kPhrases[] = {"successfully authenticated", "welcome to gitlab", "authenticated via",
                                           "logged in as"};
  for (auto phrase : kPhrases) success = success || lower.find(phrase) != std::string::npos;

  std::string message;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('\n', start);
    if (end == std::string::npos) end = joined.size();
    auto line = trim(std::string_view(joined).substr(start, end - start));
    // ssh's first-contact notice says nothing about the key.
    if (!line.empty() && !line.starts_with("Warning: Permanently added")) {
      if (!message.empty()) message += ' ';
      message += line;
    }
    start = end + 1;
  }
  if (message.empty()) return {success, "No response from the host"};
  return {success, std::string(utf8_first_chars(message, kSshMessageChars))};
}

std::expected<SshTestResult, std::string> test_ssh_connection(std::string ssh_key, std::string host) {
  auto trimmed_host = trim(host);
  if (auto c = validate_ssh_host(trimmed_host); !c) return std::unexpected(c.error());
  if (auto c = validate_ssh_key_path_for_apply(ssh_key); !c) return std::unexpected(c.error());
  std::string key = expand_user_path(trim(ssh_key));
  if (key.empty()) return std::unexpected("Choose an SSH key first");

  // IdentitiesOnly keeps ssh from offering other keys of the agent, which could pass the test in
  // place of the chosen one. BatchMode makes it fail rather than wait for a passphrase. accept-new
  // records an unknown host's key but still refuses a changed one.
  std::vector<std::string> argv = {"ssh", "-i", key, "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                                   "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10",
                                   "-T", "git@" + std::string(trimmed_host)};
  auto run = run_blocking([argv = std::move(argv)] { return run_process(argv); });
  // The outer result is run_blocking's own, the inner one tells whether ssh could be run.
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::unexpected("Could not run ssh: " + run->error());
  return read_ssh_reply((*run)->out, (*run)->err);
}

}  // namespace velmora
