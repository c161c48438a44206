/*
 * Builds, as plain rows of text, the comparison between the identity git has now and the one a
 * profile would give it. Raw git values decide whether a row counts as changed; Words tables turn
 * them into display text only afterwards. change_preview settles for each field whether activation
 * would leave it alone, then appends the account rows, and change_count_text sums up the result.
 * Nothing here reads or writes configuration: the caller supplies the current state, where a null
 * pointer stands for no record.
 */
#include "cli/preview.hpp"

#include <algorithm>
#include <optional>

#include "accounts.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace {

// What a value means, in the words of the editor's choices; the window says the same
// (ui/src/profiles/value-words.ts).
constexpr const char* kNotSet = "Not set";
constexpr const char* kNotChanged = "Not changed";
constexpr const char* kGitDefault = "Git default";

// Turns a raw value into text: empty gives `empty`, a listed value its wording, anything else
// itself. So kPush gives "Git default" for "", "Current" for "current", and an unlisted value
// unaltered.
struct Words {
  const char* empty;
  std::vector<std::pair<std::string_view, const char*>> known;
  std::string operator()(const std::string& v) const {
    if (v.empty()) return empty;
    for (const auto& [value, text] : known)
      if (v == value) return text;
    return v;
  }
};

const Words kPlain{kNotSet, {}};
const Words kEditor{"System default",
                    {{"vim", "Vim"}, {"nano", "Nano"}, {"code", "Visual Studio Code"}, {"atom", "Atom"},
                     {"subl", "Sublime Text"}, {"sublime", "Sublime Text"}, {"notepad", "Notepad"},
                     {"notepad++", "Notepad++"}}};
const Words kLineEndings{kGitDefault,
                         {{"input", "LF on commit"}, {"true", "LF on commit, CRLF on checkout"}, {"false", "No conversion"}}};
const Words kBranch{kGitDefault, {}};
const Words kPush{kGitDefault,
                  {{"simple", "Simple"}, {"current", "Current"}, {"upstream", "Upstream"}, {"matching", "Matching"},
                   {"nothing", "Nothing"}}};
const Words kColour{kGitDefault, {{"auto", "Auto"}, {"always", "Always"}, {"never", "Never"}}};
const Words kSshKey{"Your default SSH keys", {}};
const Words kSigning{kNotSet, {{"off", "Off"}, {"gpg", "With a GPG key"}, {"ssh", "With an SSH key"}}};
// Only "true" is listed, since the bool form of value() gives an empty string for both false and
// unset. Both therefore read "Merge" and compare as equal.
const Words kPull{"Merge", {{"true", "Rebase"}}};

std::string value(const std::optional<std::string>& text) { return text.value_or(""); }
std::string value(std::optional<bool> flag) { return flag && *flag ? "true" : ""; }

bool empty(const std::optional<std::string>& text) { return !text || text->empty(); }

// Compared as git's values ("subl" and "sublime" are both Sublime Text, yet differ).
PreviewRow row(std::string label, const std::string& current, const std::string& next, const Words& words) {
  // Going from "subl" to "sublime" gives "Sublime Text" on both sides with `changed` true, so the
  // row still counts.
  bool changed = current != next;
  return {std::move(label), words(current), changed ? words(next) : kNotChanged, changed};
}
// For settings activation leaves alone, whatever the profile holds: the row is never counted.
// `current` must already be in words.
PreviewRow kept(std::string label, std::string current) { return {std::move(label), std::move(current), kNotChanged, false}; }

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
    auto now = std::ranges::find_if(global, [&](const ActiveAccount& g) { return same_account_host(g.host, account.host); });
    std::string current = now == global.end() ? "" : now->username;
    // An account not written by an activation and with another username is left alone: "ann" there
    // and "bob" in the profile shows "ann", "Not changed". With equal usernames, or a managed
    // account, the ordinary comparison applies.
    if (now != global.end() && !now->managed && now->username != account.username)
      rows.push_back(kept(account_label(account.host), kPlain(current)));
    else
      rows.push_back(row(account_label(account.host), current, account.username, kPlain));
  }
  for (const auto& g : global) {
    bool named = std::ranges::any_of(mine, [&](const Account& m) { return same_account_host(g.host, m.host); });
    // An account the user set up that the profile does not name gets no row at all, because
    // activation does not touch it.
    if (g.managed && !named) rows.push_back(row(account_label(g.host), g.username, "", kPlain));
  }
}

}  // namespace

std::vector<PreviewRow> change_preview(const ActiveProfile* a, const Profile& p, bool ssh_key_missing) {
  // Without a record each field reads as empty, so the row shows that field's wording for an unset
  // value.
  auto cur = [a](std::string ActiveProfile::*field) { return a ? a->*field : std::string(); };
  // The keeps-current rule: when that field of the profile is empty, activation leaves the
  // setting as it is, and the row never counts as a change.
  struct Spec {
    const char* label;
    std::string current;
    std::string next;
    // When set, `next` is ignored and the row comes from kept().
    bool keeps;
    const Words& words;
  };
  // Needs a known owner that is another profile. If the key's owner is unknown, signing counts as
  // kept instead. When the profile sets a mode, both flags are false and the signing rows compare
  // normally.
  const bool signing_off = empty(p.signing_mode) && a && a->signing_key_owner_id && *a->signing_key_owner_id != p.id;
  const bool signing_kept = empty(p.signing_mode) && !signing_off;
  // Written only with a signing mode that uses it; else git's setting stays.
  std::string_view mode = p.signing_mode ? trim(*p.signing_mode) : std::string_view();
  // With signing being turned off the mode is empty, so the program row still reads "Not changed"
  // while the mode goes to "Off" and the key to "Not set".
  const bool program_kept = (mode != "gpg" && mode != "ssh") || trim(p.signing_program.value_or("")).empty();
  // Rows appear in this order. Where `keeps` is false, an empty profile value is a real change:
  // editor "vim" against a profile without one shows "Vim", then "System default", and counts.
  Spec specs[] = {
      {"Name", cur(&ActiveProfile::name), p.name, false, kPlain},
      {"Email", cur(&ActiveProfile::email), p.email, false, kPlain},
      {"Editor", cur(&ActiveProfile::editor), value(p.editor), false, kEditor},
      {"When pulling", value(a && a->pull_rebase), value(p.pull_rebase), !p.pull_rebase, kPull},
      {"Line endings", cur(&ActiveProfile::autocrlf), value(p.autocrlf), empty(p.autocrlf), kLineEndings},
      {"First branch", cur(&ActiveProfile::default_branch), value(p.default_branch), empty(p.default_branch), kBranch},
      {"When pushing", cur(&ActiveProfile::push_default), value(p.push_default), false, kPush},
      {"Colour output", cur(&ActiveProfile::color_ui), value(p.color_ui), empty(p.color_ui), kColour},
      {"SSH key", cur(&ActiveProfile::ssh_key), ssh_key_missing ? "" : value(p.ssh_key), false, kSshKey},
      {"Commit signing", cur(&ActiveProfile::signing_mode), signing_off ? "off" : value(p.signing_mode), signing_kept,
       kSigning},
      {"Signing key", cur(&ActiveProfile::signing_key), signing_off ? "" : value(p.signing_key), signing_kept, kPlain},
      {"Signing program", cur(&ActiveProfile::signing_program), value(p.signing_program), program_kept, kPlain},
  };
  std::vector<PreviewRow> rows;
  for (auto& s : specs) {
    if (s.keeps) rows.push_back(kept(s.label, s.words(s.current)));
    else rows.push_back(row(s.label, s.current, s.next, s.words));
  }
  add_account_rows(a, p, rows);
  return rows;
}

std::string change_count_text(const std::vector<PreviewRow>& rows) {
  // Counts by the flag, not by the texts, so two rows that read alike can still count.
  auto changed = std::ranges::count_if(rows, &PreviewRow::changed);
  if (changed == 0) return "Nothing will change.";
  return std::to_string(changed) + (changed == 1 ? " setting will change." : " settings will change.");
}

// Uses the same tables as the preview, so a value reads the same in both places; a new wording
// belongs in the table, not here.
std::vector<DetailRow> identity_details(const ActiveProfile& a) {
  return {
      {"Editor", kEditor(a.editor)},
      {"When pulling", kPull(a.pull_rebase ? "true" : "")},
      {"Line endings", kLineEndings(a.autocrlf)},
      {"First branch", kBranch(a.default_branch)},
      {"When pushing", kPush(a.push_default)},
      {"Colour output", kColour(a.color_ui)},
  };
}

std::string profile_notice(std::string_view name, std::string_view rest) {
  return "Profile \"" + std::string(name) + "\" " + std::string(rest);
}

}  // namespace velmora
