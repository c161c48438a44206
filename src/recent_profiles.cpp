/*
 * Keeps a JSON array of profile ids, which note_recent_profile loads, reorders in memory and
 * writes back whole.
 */
#include "recent_profiles.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/atomic_write.hpp"
#include "base/read_file.hpp"
#include "storage.hpp"

namespace velmora {

namespace {

constexpr const char* kFile = "recent-profiles.json";
// Ids are short; anything larger is not our record.
constexpr size_t kMaxBytes = 64 * 1024;

}  // namespace

std::vector<std::string> load_recent_profiles() {
  auto dir = data_dir();
  if (!dir) return {};
  auto text = read_file_bounded(*dir / kFile, kMaxBytes);
  if (!text) return {};
  // With exceptions off, malformed text gives a discarded value, which is no array and so ends as
  // an empty list.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& item : json) {
    if (!item.is_string() || ids.size() == kRecentProfilesKept) continue;
    auto id = item.get<std::string>();
    // The first occurrence wins, so an id keeps its newest place: a, b, a loads as a, b.
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

void note_recent_profile(std::string_view id) {
  auto ids = load_recent_profiles();
  if (!ids.empty() && ids.front() == id) return;
  // Erasing before inserting moves a known id: noting c on a, b, c gives c, a, b. A new id on a
  // full list makes 33, and the resize drops the oldest.
  std::erase(ids, id);
  ids.insert(ids.begin(), std::string(id));
  if (ids.size() > kRecentProfilesKept) ids.resize(kRecentProfilesKept);
  auto dir = data_dir();
  if (dir) (void)write_atomic(*dir / kFile, nlohmann::json(ids).dump());
}

}  // namespace velmora
