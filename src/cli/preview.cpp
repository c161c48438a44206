#include "cli/preview.hpp"

#include <algorithm>
#include <optional>

#include "accounts.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace {

constexpr const char* kAbsent = "—";

std::string shown(const std::string& text) { return text.empty() ? kAbsent : text; }
std::string shown(const std::optional<std::string>& text) { return text ? shown(*text) : kAbsent; }
std::string shown(std::optional<bool> flag) {
  if (!flag) return kAbsent;
  return *flag ? "true" : "false";
}

bool empty(const std::optional<std::string>& text) { return !text || text->empty(); }

bool same_account_url(std::string_view a, std::string_view b) {
  return ascii_lower(account_url(a)) == ascii_lower(account_url(b));
}

std::string account_label(std::string_view host) { return "Account " + account_host_text(account_url(host)); }

// One row per host: each account of the profile against what the global configuration names
// for its URL, where a user's own other account stays (the activation leaves it); then each
// account an earlier activation wrote that this profile does not name, which goes.
void add_account_rows(const ActiveProfile* a, const Profile& p, std::vector<PreviewRow>& rows) {
  static const std::vector<ActiveAccount> no_global;
  static const std::vector<Account> no_accounts;
  const auto& global = a ? a->accounts : no_global;
  const auto& mine = p.accounts ? *p.accounts : no_accounts;
  for (const auto& account : mine) {
    auto now = std::ranges::find_if(global, [&](const ActiveAccount& g) { return same_account_url(g.host, account.host); });
    std::string current = now == global.end() ? kAbsent : shown(now->username);
    if (now != global.end() && !now->managed && now->username != account.username)
      rows.push_back({account_label(account.host), std::move(current), "unchanged", false});
    else
      rows.push_back({account_label(account.host), current, account.username, account.username != current});
  }
  for (const auto& g : global) {
    bool named = std::ranges::any_of(mine, [&](const Account& m) { return same_account_url(g.host, m.host); });
    if (g.managed && !named) rows.push_back({account_label(g.host), shown(g.username), kAbsent, true});
  }
}

}  // namespace

std::vector<PreviewRow> change_preview(const ActiveProfile* a, const Profile& p) {
  auto cur = [a](std::string ActiveProfile::*field) { return a ? shown(a->*field) : std::string(kAbsent); };
  // The keeps-current rule: when that field of the profile is empty, activation leaves the
  // setting as it is, and the row never counts as a change.
  struct Spec {
    const char* label;
    std::string current;
    std::string next;
    bool keeps;
  };
  const bool signing_off = empty(p.signing_mode) && a && a->signing_key_owner_id && *a->signing_key_owner_id != p.id;
  const bool signing_kept = empty(p.signing_mode) && !signing_off;
  // Written only with a signing mode that uses it; else git's setting stays.
  std::string_view mode = p.signing_mode ? trim(*p.signing_mode) : std::string_view();
  const bool program_kept = (mode != "gpg" && mode != "ssh") || trim(p.signing_program.value_or("")).empty();
  Spec specs[] = {
      {"Name", cur(&ActiveProfile::name), shown(p.name), false},
      {"Email", cur(&ActiveProfile::email), shown(p.email), false},
      {"Editor", cur(&ActiveProfile::editor), shown(p.editor), false},
      {"Pull rebase", shown(std::optional<bool>(a && a->pull_rebase)), shown(p.pull_rebase), !p.pull_rebase},
      {"Line endings", cur(&ActiveProfile::autocrlf), shown(p.autocrlf), empty(p.autocrlf)},
      {"Default branch", cur(&ActiveProfile::default_branch), shown(p.default_branch), empty(p.default_branch)},
      {"Push default", cur(&ActiveProfile::push_default), shown(p.push_default), false},
      {"Color UI", cur(&ActiveProfile::color_ui), shown(p.color_ui), empty(p.color_ui)},
      {"SSH key", cur(&ActiveProfile::ssh_key), shown(p.ssh_key), false},
      {"Commit signing", cur(&ActiveProfile::signing_mode), signing_off ? "off" : shown(p.signing_mode), signing_kept},
      {"Signing key", cur(&ActiveProfile::signing_key), signing_off ? kAbsent : shown(p.signing_key), signing_kept},
      {"Signing program", cur(&ActiveProfile::signing_program), shown(p.signing_program), program_kept},
  };
  std::vector<PreviewRow> rows;
  for (auto& s : specs) {
    if (s.keeps) rows.push_back({s.label, std::move(s.current), "unchanged", false});
    else rows.push_back({s.label, s.current, s.next, s.next != s.current});
  }
  add_account_rows(a, p, rows);
  return rows;
}

std::string change_count_text(const std::vector<PreviewRow>& rows) {
  auto changed = std::ranges::count_if(rows, &PreviewRow::changed);
  if (changed == 0) return "No field differences detected.";
  return std::to_string(changed) + (changed == 1 ? " field will change." : " fields will change.");
}

std::vector<DetailRow> identity_details(const ActiveProfile& a) {
  auto editor = [](const std::string& e) -> std::string {
    if (e.empty()) return "System default";
    if (e == "vim") return "Vim";
    if (e == "nano") return "Nano";
    if (e == "code") return "Visual Studio Code";
    if (e == "atom") return "Atom";
    if (e == "subl" || e == "sublime") return "Sublime Text";
    if (e == "notepad") return "Notepad";
    if (e == "notepad++") return "Notepad++";
    return e;
  };
  auto line_endings = [](const std::string& v) -> std::string {
    if (v.empty()) return "Git default";
    if (v == "true") return "LF on commit, CRLF on checkout";
    if (v == "input") return "LF on commit only";
    if (v == "false") return "No conversion";
    return v;
  };
  auto or_else = [](const std::string& v, const char* fallback) { return v.empty() ? std::string(fallback) : v; };
  return {
      {"Editor", editor(a.editor)},
      {"Pull", a.pull_rebase ? "Rebase" : "Merge"},
      {"Line endings", line_endings(a.autocrlf)},
      {"Default branch", or_else(a.default_branch, "Git default")},
      {"Push default", or_else(a.push_default, "simple")},
      {"Color UI", or_else(a.color_ui, "auto")},
  };
}

std::string profile_notice(std::string_view name, std::string_view rest) {
  return "Profile \"" + std::string(name) + "\" " + std::string(rest);
}

}  // namespace velmora
