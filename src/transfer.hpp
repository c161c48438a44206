// Moving profiles between machines: the export file written from the list the page
// hands over, and an import file read and screened for the page to merge.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "models.hpp"

namespace velmora {

struct ExportResult {
  std::string path;
  bool operator==(const ExportResult&) const = default;
};
struct ImportFileResult {
  std::vector<Profile> profiles;
  std::string path;
  bool operator==(const ImportFileResult&) const = default;
};
OrderedJson to_json(const ExportResult& r);
OrderedJson to_json(const ImportFileResult& r);

using SystemClock = std::chrono::system_clock::time_point (*)();
std::chrono::system_clock::time_point system_now();

// "git-profiles-YYYY-MM-DD.json" in UTC; a time before 1970 counts as 1970-01-01.
std::string export_file_name(std::chrono::system_clock::time_point now);
// The export file's text: pretty, two-space indent, no final line break.
std::string export_text(const std::vector<Profile>& profiles, std::chrono::system_clock::time_point now);
// The accepted profiles of an import file, or why there are none.
std::expected<std::vector<Profile>, std::string> read_import_file(const std::filesystem::path& path);
// The same for the text of such a file; a text over kMaxProfilesFileBytes is too large.
std::expected<std::vector<Profile>, std::string> read_import_text(std::string_view text);

// What an import adds to `latest`, as the window merges it: a profile whose name and e-mail
// (trimmed, any case) the list or an earlier entry already has is skipped; the others get a
// fresh id and lose their folders, which belong to the machine the file came from.
struct ImportMerge {
  std::vector<Profile> accepted;
  std::vector<Profile> skipped;  // as received
};
ImportMerge merge_import(const std::vector<Profile>& latest, std::vector<Profile> received, std::string (*new_id)());

// nullopt: the user cancelled the dialog (the command answers null).
std::expected<std::optional<ExportResult>, std::string> export_profiles(App& app, std::vector<Profile> profiles,
                                                                        SystemClock clock = system_now);
std::expected<std::optional<ImportFileResult>, std::string> import_profiles_file(App& app);

}  // namespace velmora
