/*
 * Works out whether a commit would be signed as a profile asks and which profile's folder holds a
 * working tree. Signing settings are gathered from configuration entries, then compared with their
 * keys reduced to one spelling. For folders, both sides become lower-case paths ending in a slash,
 * so a prefix test decides what lies inside what and the length of the match says how deep.
 * parse_place turns git's output into paths of the kind the folder functions take.
 */
#include "claim.hpp"

#include <charconv>

#include "rules.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

bool git_true(std::string_view value, bool no_value) {
  if (no_value) return true;
  std::string v = to_lower_utf8(trim(value));
  if (v == "true" || v == "yes" || v == "on") return true;
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size() && n != 0;
}

// Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'. Empty text gives '', which is still one word.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::optional<Signing> signing_of(const ConfigEntries& entries) {
  // The last commit.gpgsign wins. Key and format wait for a second pass because each
  // commit.gpgsign starts a fresh Signing and would wipe values already stored.
  std::optional<Signing> s;
  for (const auto& [key, value] : entries)
    if (key == "commit.gpgsign") s = Signing{.on = git_true(value)};
  if (!s) return s;
  for (const auto& [key, value] : entries) {
    if (key == "user.signingkey") s->key = value;
    if (key == "gpg.format") s->format = value;
  }
  return s;
}

namespace {

// The same key written two ways: "~/" or not, an SSH key by its private or its public half,
// a gpg id in either case or with "0x".
std::string key_identity(std::string_view key, std::string_view format) {
  std::string k = expand_user_path(trim(key));
  if (format == "ssh") {
    if (k.ends_with(".pub")) k.resize(k.size() - 4);
    return k;
  }
  // Lower case comes before the prefix test, so "0XAB12!" loses its "0x" too and ends as "ab12".
  k = to_lower_utf8(k);
  if (k.starts_with("0x")) k.erase(0, 2);
  if (k.ends_with('!')) k.pop_back();
  return k;
}

}  // namespace

SigningMatch compare_signing(const Signing& got, const Signing& want) {
  // Keys are compared only when both sides sign; otherwise a differing key means nothing.
  if (!want.on) return got.on ? SigningMatch::SignsAnyway : SigningMatch::Agrees;
  if (!got.on) return SigningMatch::Unsigned;
  if (to_lower_utf8(got.format) != to_lower_utf8(want.format) ||
      key_identity(got.key, got.format) != key_identity(want.key, want.format))
    return SigningMatch::OtherKey;
  return SigningMatch::Agrees;
}

std::string signing_key_text(const Signing& s) {
  std::string key = s.key;
  if (key.empty()) key = s.format == "ssh" ? "no key (user.signingkey is not set)" : "gpg's default key";
  return key + " (" + s.format + ")";
}

namespace {

// The closing slash keeps /src/app from matching /src/application.
std::string with_slash(std::string text) {
  if (!text.ends_with('/')) text += '/';
  return text;
}

// A path as the rule's folder and the tree are compared: its text and its resolved text,
// lower case, ending in "/".
std::vector<std::string> forms(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  // The resolved form is added only when resolving worked; the path as written is there either
  // way.
  std::vector<std::string> out{with_slash(to_lower_utf8(rule_path_text(path.lexically_normal())))};
  if (!ec) out.push_back(with_slash(to_lower_utf8(rule_path_text(real))));
  return out;
}

// The longest form of the folder that holds `path`; 0 when it does not.
size_t holds(const std::string& folder, const std::vector<std::string>& path_forms) {
  size_t best = 0;
  for (const auto& f : forms(fs::path(expand_user_path(folder))))
    for (const auto& p : path_forms)
      if (p.starts_with(f) && f.size() > best) best = f.size();
  return best;
}

}  // namespace

std::optional<FolderClaim> folder_claim(const std::vector<Profile>& profiles, const fs::path& top) {
  auto tree = forms(top);
  std::optional<FolderClaim> claim;
  size_t best = 0;
  for (const auto& p : profiles)
    for (const auto& folder : p.directories.value_or(std::vector<std::string>{})) {
      auto normalized = normalize_directory(folder);
      if (!normalized) continue;
      // Strictly longer, so of two equal matches the earlier profile in the list stays.
      if (size_t n = holds(*normalized, tree); n > best) {
        best = n;
        claim = FolderClaim{&p, folder};
      }
    }
  return claim;
}

RuleMiss why_no_rule(const FolderClaim& claim, const fs::path& common_dir) {
  auto normalized = normalize_directory(claim.folder);
  if (normalized && holds(*normalized, forms(common_dir)) > 0)
    return {true, "the folder rules are out of date", "velmora doctor --fix"};
  return {false, "git decides folder rules by where the repository is: " + rule_path_text(common_dir),
          "pin the repository to the profile (velmora pin " + shell_word(trim(claim.profile->name)) +
              "), or keep the repository itself in " + claim.folder};
}

std::optional<RepositoryPlace> parse_place(std::string_view output, const fs::path& dir) {
  std::vector<std::string_view> lines = split_at(output, '\n');
  if (lines.size() < 3) return std::nullopt;
  auto under_dir = [&](std::string_view p) {
    // For dir /src/app/sub, "../" becomes /src/app/ and then /src/app: a path ending in a slash
    // has no file name, and parent_path drops that slash. An empty text gives dir itself.
    fs::path path(std::string{p});
    path = (path.is_absolute() ? path : dir / path).lexically_normal();
    return path.has_filename() ? path : path.parent_path();
  };
  std::error_code ec;
  RepositoryPlace place{.git_dir = fs::path(std::string(lines[0])), .common_dir = fs::weakly_canonical(under_dir(lines[2]), ec)};
  if (ec) place.common_dir = under_dir(lines[2]);
  // At the tree's top git prints an empty fourth line, which under_dir reads as dir.
  if (lines[1] == "true") place.top = under_dir(lines.size() > 3 ? lines[3] : std::string_view());
  return place;
}

}  // namespace velmora
