/*
 * Compares a profile's accounts with the ones gh has active on each host, and runs gh to switch
 * those that differ. The current state comes from gh's hosts.yml, read by a small line parser that
 * goes by indentation and understands only the simple mappings needed here. A missing or
 * unreadable file counts as no known hosts, so nothing is switched. A failed switch becomes a
 * warning and the remaining accounts are still tried.
 */
#include "gh_accounts.hpp"

#include <cstdlib>

#include "accounts.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

size_t indent_of(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// "key: value" or "key:", quotes taken off either; nothing for a line of another form.
std::optional<std::pair<std::string, std::string>> key_value(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#' || line.front() == '-') return std::nullopt;
  auto unquote = [](std::string_view s) {
    s = trim(s);
    // Quotes come off only as a matching pair; a lone quote stays part of the text.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
    return std::string(s);
  };
  size_t colon = std::string_view::npos;
  if (line.front() == '"' || line.front() == '\'') {
    auto close = line.find(line.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Searching from the closing quote keeps colons inside a quoted key: "a:b": c yields the key
    // a:b.
    colon = line.find(':', close);
  } else {
    // A colon inside a plain key does not end it unless a space follows, so "host:8443:" yields
    // the key host:8443 with an empty value.
    colon = line.find(": ");
    if (colon == std::string_view::npos && line.back() == ':') colon = line.size() - 1;
  }
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{unquote(line.substr(0, colon)), unquote(line.substr(colon + 1))};
}

std::string first_line(std::string_view text) {
  text = trim(text);
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

std::optional<fs::path> gh_config_dir() {
  // A variable that is set but empty counts as unset, here and for XDG_CONFIG_HOME.
  if (const char* dir = std::getenv("GH_CONFIG_DIR"); dir && *dir) return fs::path(dir);
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return fs::path(xdg) / "gh";
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config" / "gh";
}

GhHosts parse_gh_hosts(std::string_view text) {
  GhHosts hosts;
  GhHost* host = nullptr;
  // Zero means not seen yet: the first line found at each level fixes the indentation its siblings
  // must have.
  size_t child = 0, users_indent = 0, user_indent = 0;
  bool in_users = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto kv = key_value(line);
    if (!kv) continue;
    size_t indent = indent_of(line);
    if (indent == 0) {
      // Only a top-level key without a value opens a host; otherwise the lines indented below it
      // are skipped. Lower case makes the key comparable with gh_host_of.
      host = kv->second.empty() && !kv->first.empty() ? &hosts[ascii_lower(kv->first)] : nullptr;
      child = 0;
      in_users = false;
      continue;
    }
    if (!host) continue;
    if (child == 0) child = indent;
    // With "users:" at indent 4 and its first name at 8, lines at 8 are account names and a
    // setting at 12 is passed over. A line back at 4 ends the list and is then read as an ordinary
    // key of the host.
    if (in_users && indent > users_indent) {
      if (user_indent == 0) user_indent = indent;
      if (indent == user_indent) host->users.push_back(kv->first);
      continue;
    }
    in_users = false;
    if (indent != child) continue;
    if (kv->first == "user") host->active = kv->second;
    if (kv->first == "users" && kv->second.empty()) {
      in_users = true;
      users_indent = indent;
      user_indent = 0;
    }
  }
  return hosts;
}

GhHosts read_gh_hosts() {
  auto dir = gh_config_dir();
  if (!dir) return {};
  auto text = read_file_bounded(*dir / "hosts.yml", 1024 * 1024);
  return text ? parse_gh_hosts(*text) : GhHosts{};
}

std::optional<std::string> gh_host_of(const Account& account) {
  std::string url = account_url(account.host);
  if (ascii_lower(url.substr(0, 8)) != "https://") return std::nullopt;
  std::string host = url.substr(8);
  if (host.empty() || host.find('/') != std::string::npos) return std::nullopt;
  return ascii_lower(host);
}

std::vector<std::string> switch_gh_accounts(std::string_view profile_name, const std::vector<Account>& accounts) {
  std::vector<std::string> warnings;
  if (accounts.empty() || !find_program("gh")) return warnings;
  GhHosts hosts = read_gh_hosts();
  for (const auto& a : accounts) {
    auto host = gh_host_of(a);
    if (!host) continue;
    auto known = hosts.find(*host);
    // Hosts gh has no entry for are passed over without a warning, as are those already on the
    // right account.
    if (known == hosts.end() || known->second.active == a.username) continue;
    std::string what = "Profile \"" + std::string(trim(profile_name)) + "\" is active, but gh could not switch " +
                       *host + " to " + a.username + ": ";
    auto r = run_process({"gh", "auth", "switch", "--hostname", *host, "--user", a.username});
    // A process that could not be run brings its own error text; a non-zero exit is explained by
    // the first line of gh's error output, or by a fixed phrase when that is empty.
    if (!r) warnings.push_back(what + r.error());
    else if (r->exit_code != 0)
      warnings.push_back(what + (first_line(r->err).empty() ? "gh auth switch failed" : first_line(r->err)));
  }
  return warnings;
}

}  // namespace velmora
