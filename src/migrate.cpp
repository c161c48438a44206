#include "migrate.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/atomic_write.hpp"
#include "models.hpp"
#include "base/read_file.hpp"
#include "base/paths.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> candidates() {
  std::vector<fs::path> list;
  if (auto home = home_dir()) {
    list.push_back(*home / "Library" / "Application Support" / "velmora" / "profiles.json");
    list.push_back(*home / ".config" / "velmora" / "profiles.json");
  }
  if (const char* appdata = std::getenv("APPDATA"); appdata && is_valid_utf8(appdata))
    list.push_back(fs::path(appdata) / "velmora" / "profiles.json");
  return list;
}

// A candidate that is missing, unreadable, not UTF-8, not a profile list or empty gives
// nothing, and the next one is tried.
std::optional<std::vector<Profile>> read_candidate(const fs::path& path) {
  // The same bound as the store's own file: a huge or endless "profiles.json" is no list.
  auto text = read_file_bounded(path, kMaxProfilesFileBytes);
  if (!text || text->size() > kMaxProfilesFileBytes) return std::nullopt;
  return legacy_profiles_from_text(*text);
}

std::expected<void, std::string> write_marker(const fs::path& marker, const char* outcome) {
  auto written = write_atomic(marker, std::string(outcome) + "\n");
  if (!written) return std::unexpected("Failed to write migration marker: " + written.error());
  return {};
}

}  // namespace

std::optional<std::vector<Profile>> legacy_profiles_from_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto json = parse_json(text);
  if (!json) return std::nullopt;
  auto list = profiles_from_json(*json);
  if (!list || list->empty()) return std::nullopt;
  return std::move(*list);
}

namespace {

// The older program kept twins (one name and e-mail address twice), which the store now
// refuses: the first stays, with the folders and remote addresses of the later ones added.
std::vector<Profile> without_twins(std::vector<Profile> list) {
  std::vector<Profile> kept;
  for (auto& p : list) {
    auto first = std::ranges::find_if(kept, [&](const Profile& k) { return identity_key(k) == identity_key(p); });
    if (first == kept.end()) {
      kept.push_back(std::move(p));
      continue;
    }
    auto add = [](std::optional<std::vector<std::string>>& to, const std::optional<std::vector<std::string>>& from) {
      for (const auto& entry : from.value_or(std::vector<std::string>{})) {
        if (!to) to.emplace();
        if (std::ranges::find(*to, entry) == to->end()) to->push_back(entry);
      }
    };
    add(first->directories, p.directories);
    add(first->remotes, p.remotes);
  }
  return kept;
}

}  // namespace

std::expected<bool, std::string> migrate_from_electron_if_needed() {
  auto dir = data_dir();
  if (!dir) return std::unexpected(dir.error());
  fs::path marker = *dir / "migrated-from-electron";
  std::error_code ec;
  if (fs::exists(marker, ec)) return false;

  auto path = profiles_path();
  if (!path) return std::unexpected(path.error());
  if (fs::exists(*path, ec)) {
    // A load failure leaves the question open: the next start tries again.
    auto existing = load_profiles();
    if (!existing) return std::unexpected(existing.error());
    if (!existing->empty()) {
      if (auto m = write_marker(marker, "skipped-existing"); !m) return std::unexpected(m.error());
      return false;
    }
  }

  std::optional<std::vector<Profile>> taken;
  for (const auto& candidate : candidates())
    if ((taken = read_candidate(candidate))) break;
  if (!taken) {
    if (auto m = write_marker(marker, "no-source"); !m) return std::unexpected(m.error());
    return false;
  }

  for (auto& p : *taken) sanitize_profile(p);
  *taken = without_twins(std::move(*taken));
  if (auto saved = save_profiles(std::move(*taken)); !saved) return std::unexpected(saved.error());
  if (auto m = write_marker(marker, "migrated"); !m) return std::unexpected(m.error());
  return true;
}

}  // namespace velmora
