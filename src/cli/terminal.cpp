/*
 * Terminal verbs read the stored state, resolve the typed selector to one profile and report
 * failures through these helpers. Questions, errors and candidate lists go to `err`, leaving `out`
 * to the verb's result. Selected profiles are pointers into the caller's vector, which must
 * outlive them and not be resized meanwhile. A failure is printed where it is found, and the verb
 * passes on the returned 1.
 */
#include "cli/terminal.hpp"

#include "identity.hpp"

#include <algorithm>
#include <functional>
#include <istream>
#include <ostream>

#include "cli/cli_text.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace {

constexpr size_t kShortId = 8;

// Each pointer in `list` must point into `profiles`: the subtraction below turns it into the index
// of its short id.
void print_candidates(Terminal& t, const std::vector<Profile>& profiles, const std::vector<const Profile*>& list) {
  auto ids = short_ids(profiles);
  Table table;
  for (const Profile* p : list)
    table.rows.push_back({printable(ids[static_cast<size_t>(p - profiles.data())]), printable(p->name),
                          printable(p->email)});
  t.err << table.render(Style{}, "  ");
}

}  // namespace

int fail(Terminal& t, const std::string& message) {
  t.err << "velmora: " << printable_lines(message) << "\n";
  return 1;
}

// Once something was written, the error stands alone, since "Could not activate" would be
// misleading. Warnings are printed only when activation and folder rules both held, and still give
// 0.
int activation_failure(Terminal& t, std::string_view profile_name, const Activation& ran) {
  if (!ran.result.success) {
    std::string why = ran.result.error.value_or("Unknown error");
    return fail(t, ran.written ? why : "Could not activate profile: " + why);
  }
  if (auto broken = rules_failure_text(profile_name, ran.rules)) return fail(t, *broken);
  for (const auto& w : ran.warnings) t.err << "velmora: warning: " << printable_lines(w) << "\n";
  return 0;
}

std::expected<Reading, std::string> read_state() {
  auto state = read_identity_state();
  if (!state.profiles) return std::unexpected(state.profiles.error());
  if (!state.config) return std::unexpected(state.config.error());
  return Reading{std::move(*state.profiles), std::move(*state.config), std::move(state.active)};
}

// A profile without an id is never active, even if the matched id is empty too.
bool is_active(const Profile& p, const ActiveProfile& active) {
  return !p.id.empty() && active.matched_profile_id == p.id;
}

// End of input counts as no.
bool ask(Terminal& t, const std::string& question) {
  t.err << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(t.in, answer)) return false;
  std::string a = to_lower_utf8(trim(answer));
  return a == "y" || a == "yes";
}

// Null means the reason is already printed, so callers just return 1.
const Profile* choose(Terminal& t, const std::vector<Profile>& profiles, std::string_view selector) {
  Selection s = select_profile(profiles, selector);
  if (s.chosen) return s.chosen;
  if (s.candidates.empty()) {
    fail(t, "no profile matches \"" + std::string(selector) + "\"");
    if (profiles.empty()) {
      t.err << "There are no profiles yet.\n";
    } else {
      t.err << "The profiles are:\n";
      std::vector<const Profile*> all;
      for (const auto& p : profiles) all.push_back(&p);
      print_candidates(t, profiles, all);
    }
  } else {
    fail(t, "\"" + std::string(selector) + "\" matches " + std::to_string(s.candidates.size()) + " profiles:");
    print_candidates(t, profiles, s.candidates);
    t.err << "Name one of them by its id.\n";
  }
  return nullptr;
}

std::string joined(const std::optional<std::vector<std::string>>& list) {
  std::string out;
  for (const auto& s : list.value_or(std::vector<std::string>{})) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Clearing flags count as input, and so does an option given an empty value.
bool ProfileFields::any() const {
  return name || email || description || editor || autocrlf || default_branch || push_default || color_ui || ssh_key ||
         signing_mode || signing_key || signing_program || pull || !folders.empty() || !remotes.empty() || no_folder || no_remote ||
         !accounts.empty() || no_account;
}

std::vector<std::string> short_ids(const std::vector<Profile>& profiles) {
  std::vector<std::string> out;
  for (const auto& p : profiles) {
    size_t chars = kShortId;
    for (;;) {
      auto bytes = utf8_prefix_bytes(p.id, chars);
      std::string candidate = bytes ? p.id.substr(0, *bytes) : p.id;
      // Ids "abcdefgh1" and "abcdefgh2" share eight characters, so both grow to nine. Identical
      // ids can leave the loop only when there is no byte count and the whole id is taken.
      bool shared = bytes && std::ranges::any_of(profiles, [&](const Profile& o) {
        return &o != &p && o.id.starts_with(candidate);
      });
      if (!shared) {
        out.push_back(candidate);
        break;
      }
      ++chars;
    }
  }
  return out;
}

Selection select_profile(const std::vector<Profile>& profiles, std::string_view selector_in) {
  std::string_view selector = trim(selector_in);
  // An empty selector would otherwise match every id as a prefix.
  if (selector.empty()) return {};
  std::string lower = to_lower_utf8(selector);
  using Test = std::function<bool(const Profile&)>;
  const Test tiers[] = {
      [&](const Profile& p) { return p.id == selector; },
      [&](const Profile& p) { return trim(p.name) == selector || trim(p.email) == selector; },
      [&](const Profile& p) {
        return to_lower_utf8(trim(p.name)) == lower || to_lower_utf8(trim(p.email)) == lower;
      },
      [&](const Profile& p) { return p.id.starts_with(selector); },
  };
  // The first tier with a match decides. With profiles "work" and "Work", "work" picks the first
  // by exact name, while "WORK" reaches the caseless tier and returns both as candidates.
  for (const auto& test : tiers) {
    Selection s;
    for (const auto& p : profiles)
      if (test(p)) s.candidates.push_back(&p);
    if (s.candidates.size() == 1) return {s.candidates.front(), {}};
    if (!s.candidates.empty()) return s;
  }
  return {};
}

}  // namespace velmora
