// The bodies of the commands the page calls. Each runs on its own command task: blocking
// work goes to the blocking pool, native dialogs are awaited here, and every failure is the
// one message the user sees.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"
#include "models.hpp"
#include "settings.hpp"
#include "shell/shell.hpp"

namespace velmora {

// --- get_profiles, save_profiles ---

std::expected<std::vector<Profile>, std::string> get_profiles(App& app);
// Stores the list, then brings the folder rules in step with it: a rule problem becomes a
// "tray-toast", never the command's error.
std::expected<void, std::string> save_profiles(App& app, std::vector<Profile> profiles);

// --- get_active_profile, update_profile ---

// While an activation runs: the stand-by record at once, git untouched.
ActiveProfile get_active_profile(App& app);
// One activation at a time: refused at once while another runs.
UpdateResult update_profile(App& app, UpdateProfileInput input);

// --- get_settings, save_settings ---

AppSettings get_settings(App& app);
std::expected<SaveSettingsResult, std::string> save_settings(App& app, AppSettings settings);

// --- restart_app ---

// Never answers on a real shell: the process is replaced.
void restart_app(App& app);

// Shows a native dialog and waits for its one answer. A shell that drops the request
// without answering counts as a cancel.
DialogAnswer ask_file_dialog(Shell& shell, const FileDialog& dialog);

// A dialog's path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

// --- test_ssh_connection ---

struct SshTestResult {
  bool success = false;
  std::string message;
  bool operator==(const SshTestResult&) const = default;
};
OrderedJson to_json(const SshTestResult& r);

// Runs ssh once against git@<host> with only the given key and reads the host's greeting.
std::expected<SshTestResult, std::string> test_ssh_connection(std::string ssh_key, std::string host);

// --- export_profiles / import_profiles_file ---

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

// nullopt: the user cancelled the dialog (the command answers null).
std::expected<std::optional<ExportResult>, std::string> export_profiles(App& app, std::vector<Profile> profiles,
                                                                        SystemClock clock = system_now);
std::expected<std::optional<ImportFileResult>, std::string> import_profiles_file(App& app);

// --- select_directory / select_ssh_key_file ---

// The chosen path, or nullopt when cancelled.
std::optional<std::string> select_directory(App& app);
std::optional<std::string> select_ssh_key_file(App& app);

// --- fetch_update_channel / open_external_url ---

// Only https, or plain http to exactly the host "localhost" (a local test server).
bool url_allowed(std::string_view url);

// GET the update channel document and answer it parsed.
std::expected<Json, std::string> fetch_update_channel(std::string url);
// Hands the address to the platform's URL opener.
std::expected<void, std::string> open_external_url(std::string url);

}  // namespace velmora
