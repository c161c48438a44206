/*
 * Moves profiles out to a JSON file and back in. Export asks for a destination, builds a document
 * with a date, a version and the list, and writes it atomically. Import asks for a file, limits
 * its size, parses it and keeps the profiles that pass validate_profile. Reading an import changes
 * nothing in the store: merge_import separately sorts the received profiles into new ones and
 * duplicates of a given list, and saves neither.
 */
#include "transfer.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "base/atomic_write.hpp"
#include "dialogs.hpp"
#include "base/os_error.hpp"
#include "base/read_file.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace fs = std::filesystem;

OrderedJson to_json(const ExportResult& r) {
  OrderedJson j = OrderedJson::object();
  j["path"] = r.path;
  return j;
}

OrderedJson to_json(const ImportFileResult& r) {
  OrderedJson j = OrderedJson::object();
  j["profiles"] = to_json(r.profiles);
  j["path"] = r.path;
  return j;
}

std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

namespace {

constexpr size_t kMaxImportProfiles = 500;
constexpr const char* kImportTooLarge = "Import file is too large (max 5 MB)";

FileDialog::Filter json_filter() { return {"JSON", {"json"}}; }

struct UtcTime {
  int year;
  unsigned month, day;
  long hour, minute, second;
};

// Splits a time into a UTC date and the time since that day's midnight. For example, 90061 seconds
// after the epoch floors to day 1, 1970-01-02, and the remaining 3661 seconds give 01:01:01.
UtcTime utc(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Times before 1970 become the epoch itself.
  if (now < system_clock::time_point{}) now = {};
  auto secs = floor<seconds>(now);
  auto midnight = floor<days>(secs);
  year_month_day date{midnight};
  hh_mm_ss time{secs - midnight};
  return {int(date.year()), unsigned(date.month()), unsigned(date.day()), long(time.hours().count()),
          long(time.minutes().count()), long(time.seconds().count())};
}

std::string utc_date(std::chrono::system_clock::time_point now) {
  auto t = utc(now);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", t.year, t.month, t.day);
  return buf;
}

std::string utc_timestamp(std::chrono::system_clock::time_point now) {
  auto t = utc(now);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

}  // namespace

std::expected<std::vector<Profile>, std::string> read_import_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("Failed to read file: " + system_error_text(errno));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxProfilesFileBytes) return std::unexpected(kImportTooLarge);
  // The file may grow between the stat and this read, so the read has its own bound and
  // read_import_text checks the size again.
  auto text = read_file_bounded(path, kMaxProfilesFileBytes);
  if (!text) return std::unexpected("Failed to read file: " + text.error());
  return read_import_text(*text);
}

std::expected<std::vector<Profile>, std::string> read_import_text(std::string_view text) {
  if (text.size() > kMaxProfilesFileBytes) return std::unexpected(kImportTooLarge);
  if (!is_valid_utf8(text)) return std::unexpected("Failed to read file: stream did not contain valid UTF-8");

  auto doc = parse_generic_json(text);
  if (!doc) return std::unexpected("Invalid JSON: " + doc.error());
  if (!doc->is_object() || !doc->contains("profiles"))
    return std::unexpected("Invalid profile file format: missing profiles array");
  auto profiles = profiles_from_json((*doc)["profiles"]);
  if (!profiles) return std::unexpected("Invalid profiles data: " + profiles.error());
  // Done before validation, so that a push default git would not accept is dropped instead of
  // counting against its profile.
  for (auto& p : *profiles) sanitize_profile(p);
  // Counted before screening: a huge file is refused even when most of it would be dropped.
  if (profiles->size() > kMaxImportProfiles) return std::unexpected("Too many profiles in file (max 500)");

  std::vector<Profile> accepted;
  std::string rejections;
  for (size_t i = 0; i < profiles->size(); ++i) {
    Profile& p = (*profiles)[i];
    std::string rejection;
    // Checked ahead of validate_profile because its messages are prefixed with the name and email,
    // which may be blank here. The position is given instead, counted from 1.
    if (trim(p.id).empty() || trim(p.name).empty() || trim(p.email).empty()) {
      rejection = "Profile #" + std::to_string(i + 1) + " is missing id, name, or email";
    } else if (auto c = validate_profile(p); !c) {
      rejection = std::string(trim(p.name)) + " · " + std::string(trim(p.email)) + ": " + c.error();
    } else {
      accepted.push_back(std::move(p));
      continue;
    }
    if (!rejections.empty()) rejections += " · ";
    rejections += rejection;
  }
  // One valid profile is enough for success, and the rejections are then not reported. They reach
  // the caller only when nothing was accepted.
  if (!accepted.empty()) return accepted;
  if (!rejections.empty()) return std::unexpected("No valid profiles found. " + rejections);
  return std::unexpected("No valid profiles found in file");
}

// Name and email, trimmed and lowered, decide what is a duplicate: " Ann " and "ANN" with the same
// email give one key. Ids play no part in the comparison.
ImportMerge merge_import(const std::vector<Profile>& latest, std::vector<Profile> received, std::string (*new_id)()) {
  auto key = [](const Profile& p) { return to_lower_utf8(trim(p.name)) + "::" + to_lower_utf8(trim(p.email)); };
  std::set<std::string> seen;
  for (const auto& p : latest) seen.insert(key(p));
  ImportMerge out;
  for (auto& p : received) {
    // Accepted keys join the set too, so a second copy within the received list is skipped as well
    // as one already in `latest`.
    if (!seen.insert(key(p)).second) {
      out.skipped.push_back(std::move(p));
      continue;
    }
    // An imported id could equal a stored one, and check_profile_list refuses a list with two
    // equal ids.
    p.id = new_id();
    // Folders are not carried over: one already assigned to another profile would make
    // check_profile_list refuse the list. Remote addresses stay as received.
    p.directories.reset();
    out.accepted.push_back(std::move(p));
  }
  return out;
}

std::string export_file_name(std::chrono::system_clock::time_point now) {
  return "git-profiles-" + utc_date(now) + ".json";
}

std::string export_text(const std::vector<Profile>& profiles, std::chrono::system_clock::time_point now) {
  // The generic value sorts keys: "exportDate", "profiles", "version", and each profile's too.
  Json doc = Json::object();
  doc["exportDate"] = utc_timestamp(now);
  Json list = Json::array();
  for (const auto& p : profiles) list.push_back(to_generic_json(p));
  doc["profiles"] = std::move(list);
  doc["version"] = "1.0";
  return dump_pretty(doc);
}

std::expected<std::optional<ExportResult>, std::string> export_profiles(App& app, std::vector<Profile> profiles,
                                                                        SystemClock clock) {
  if (profiles.empty()) return std::unexpected("No profiles to export");
  FileDialog dialog{.kind = FileDialog::Kind::SaveFile,
                    .title = "Export profiles",
                    .filters = {json_filter()},
                    .preset_name = export_file_name(clock())};
  auto chosen = ask_file_dialog(app.shell, dialog);
  // No chosen path is a successful empty result, which callers must tell apart from an error.
  if (!chosen) return std::nullopt;
  // The path reported is the one written, so both use the same text.
  std::string path = path_text(*chosen);
  // The clock is read again after the dialog closes, so "exportDate" is the time of writing. The
  // suggested file name holds the date on which the dialog was opened, and the two can differ
  // across midnight UTC.
  if (auto w = write_atomic(fs::path(path), export_text(profiles, clock())); !w) return std::unexpected(w.error());
  return ExportResult{path};
}

std::expected<std::optional<ImportFileResult>, std::string> import_profiles_file(App& app) {
  FileDialog dialog{.kind = FileDialog::Kind::OpenFile, .title = "Import profiles", .filters = {json_filter()}};
  auto chosen = ask_file_dialog(app.shell, dialog);
  if (!chosen) return std::nullopt;
  // The profiles are returned with the ids and folders they have in the file; replacing those is
  // left to merge_import.
  auto profiles = read_import_file(*chosen);
  if (!profiles) return std::unexpected(profiles.error());
  return ImportFileResult{std::move(*profiles), path_text(*chosen)};
}

}  // namespace velmora
