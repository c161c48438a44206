/*
 * Checks whether git's credential helpers can sign in as the accounts the profiles name, and adds
 * the findings to the doctor's list. For each account, check_accounts has credential_helpers_for
 * work out which helpers apply from the configuration already read, and warns when there is none
 * or when gh's comes first. If an account is on github.com, it also runs gh and reads its version
 * through gh_version_of. The single pass is added only when there are accounts and none of this
 * warned.
 */
#include "cli/doctor_accounts.hpp"

#include <charconv>
#include <set>

#include "accounts.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "credential_install.hpp"
#include "gh_accounts.hpp"

namespace velmora {

namespace {

std::string host_text(const Account& a) { return account_host_text(account_url(a.host)); }

}  // namespace

// Keeps the helpers in the order they were read, which check_accounts relies on to tell which is
// asked first.
std::vector<std::string> credential_helpers_for(std::string_view url, const std::vector<OriginEntry>& read) {
  std::vector<std::string> helpers;
  for (const auto& e : read) {
    if (!e.key.starts_with("credential.") || !e.key.ends_with(".helper")) continue;
    if (e.key != "credential.helper" && !credential_url_match(e.key.substr(11, e.key.size() - 18), url)) continue;
    // An empty value drops the helpers gathered so far, as in git: store, then empty, then cache
    // leaves only cache.
    if (e.value.empty()) helpers.clear();
    else helpers.push_back(e.value);
  }
  return helpers;
}

// "gh version 2.40.1" gives {2, 40}; whatever follows the minor number is ignored.
std::optional<std::pair<int, int>> gh_version_of(std::string_view text) {
  constexpr std::string_view kLead = "gh version ";
  auto at = text.find(kLead);
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + kLead.size());
  int major = 0, minor = 0;
  auto [end, e1] = std::from_chars(text.data(), text.data() + text.size(), major);
  if (e1 != std::errc() || end == text.data() + text.size() || *end != '.') return std::nullopt;
  auto [end2, e2] = std::from_chars(end + 1, text.data() + text.size(), minor);
  if (e2 != std::errc()) return std::nullopt;
  return std::pair{major, minor};
}

void check_accounts(Checks& c, const std::vector<Profile>& profiles, const GlobalConfig& global) {
  size_t before = c.out.size();
  std::set<std::string> github_profiles;
  size_t accounts = 0;
  for (const auto& p : profiles) {
    for (const auto& a : p.accounts.value_or(std::vector<Account>{})) {
      ++accounts;
      std::string url = account_url(a.host), host = host_text(a);
      if (gh_host_of(a) == "github.com") github_profiles.insert(quoted(p));
      auto helpers = credential_helpers_for(url, global.read);
      if (helpers.empty()) {
        c.add(CheckStatus::Warn, "credential-helper", &p,
              quoted(p) + ": no credential helper answers for " + host + ", so pushes there ask for the password of " +
                  a.username + " every time",
              "Set a helper that keeps several accounts, such as: git config --global credential.helper store "
              "(or cache, libsecret, or Git Credential Manager's manager)");
        continue;
      }
      auto gh = std::ranges::find_if(helpers, [](const std::string& h) { return is_gh_helper(h); });
      auto ours = std::ranges::find_if(helpers, [](const std::string& h) { return is_velmora_helper(h); });
      // A missing velmora helper is end(), which lies past gh's, so this holds when ours is absent
      // as well as when it comes later.
      if (gh != helpers.end() && ours > gh)
        c.add(CheckStatus::Warn, "credential-helper", &p,
              quoted(p) + ": pushes to " + host + " go through gh's credential helper, which signs in as gh's active "
                          "account whatever account is asked for, so they may not go as " + a.username,
              "velmora credential install (asks gh for the token of the account a push asks for, before gh's helper)");
    }
  }
  if (!github_profiles.empty() && find_program("gh")) {
    auto r = run_process({"gh", "--version"});
    auto version = r && r->exit_code == 0 ? gh_version_of(r->out) : std::nullopt;
    std::vector<std::string> names(github_profiles.begin(), github_profiles.end());
    // Pairs compare the major number first: {2, 39} warns and {3, 0} does not. A version that
    // could not be read gives no warning.
    if (version && *version < std::pair{2, 40})
      c.add(CheckStatus::Warn, "gh-version", nullptr,
            first_line(r->out) + " holds one account per host, so activating a profile cannot switch it to the "
                "github.com account of " + and_list(names),
            "Update gh to 2.40 or later, then sign in to each account with gh auth login");
  }
  if (accounts > 0 && c.out.size() == before)
    c.add(CheckStatus::Pass, "credential-helper", nullptr,
          std::to_string(accounts) + (accounts == 1 ? " HTTPS account" : " HTTPS accounts") +
              ": git's credential helpers ask for each by its username");
}

}  // namespace velmora
