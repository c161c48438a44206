#include "commands.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>

#include "atomic_write.hpp"
#include "git.hpp"
#include "macos.hpp"
#include "rules.hpp"
#include "tray.hpp"
#include "pool.hpp"
#include "process.hpp"
#include "shell/paths.hpp"
#include "storage.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

// --- get_profiles, save_profiles ------------------------------------------------------

std::expected<std::vector<Profile>, std::string> get_profiles(App&) {
  auto list = run_blocking([] { return load_profiles(); });
  if (!list) return std::unexpected(list.error());
  return *list;
}

std::expected<void, std::string> save_profiles(App& app, std::vector<Profile> profiles) {
  // The worker answers the store's failure (the command's error) or the rule problems.
  auto outcome = run_blocking([list = std::move(profiles)]() -> std::expected<std::optional<std::string>, std::string> {
    if (auto saved = save_profiles(list); !saved) return std::unexpected(saved.error());
    auto synced = sync(list);
    return synced ? std::nullopt : std::optional<std::string>(synced.error());
  });
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome) return std::unexpected(outcome->error());
  if (**outcome) app.shell.emit("tray-toast", "Folder rules: " + ***outcome);
  (void)rebuild_tray(app);
  return {};
}

// --- get_active_profile, update_profile ------------------------------------------------

ActiveProfile get_active_profile(App& app) {
  if (app.state.busy.load()) return active_profile_standby_busy();
  auto active = run_blocking([] { return detect_active_profile(); });
  return active ? *active : active_profile_standby_failed();
}

UpdateResult update_profile(App& app, UpdateProfileInput input) {
  if (!try_acquire_busy(app.state)) return UpdateResult::failed("Another operation is in progress");
  auto ran = run_blocking([in = std::move(input)] { return activate_and_resync(in, resync_after_activation); });
  // Released before anything else happens: the tray rebuild below reads git again.
  release_busy(app.state);
  UpdateResult result = ran ? *ran : UpdateResult::failed(ran.error());
  if (result.success) (void)rebuild_tray(app);
  return result;
}

// --- get_settings, save_settings --------------------------------------------------------

AppSettings get_settings(App&) { return load_settings(); }

std::expected<SaveSettingsResult, std::string> save_settings(App& app, AppSettings settings) {
  if (auto saved = save_settings(settings); !saved) return std::unexpected(saved.error());
  // The tray, the window and the shortcut belong to the main thread: hand the work over
  // and wait for its report without ever blocking that thread ourselves.
  auto report = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = report->get_future();
  bool handed = app.shell.run_on_main([&app, report, copy = settings] {
    auto applied = apply_runtime_settings(app, copy);
    report->set_value(applied ? std::nullopt : std::optional<std::string>(applied.error()));
  });
  if (!handed) return std::unexpected("Could not apply settings: the main thread is not available");
  return SaveSettingsResult{std::move(settings), answer.get()};
}

// --- restart_app ----------------------------------------------------------------------------

void restart_app(App& app) {
  // Only a visible window asks the next start to show itself: one hidden in the
  // background comes back hidden when the launch was a background one.
  if (app.shell.window_exists() && app.shell.window_visible().value_or(false)) request_show_on_next_launch();
  QUIT_ALLOWED.store(true);
  app.shell.restart();
}

DialogAnswer ask_file_dialog(Shell& shell, const FileDialog& dialog) {
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  auto chosen = promise->get_future();
  shell.show_file_dialog(dialog, [promise](DialogAnswer answer) {
    try {
      promise->set_value(std::move(answer));
    } catch (const std::future_error&) {
      // A second answer from a misbehaving shell: the first one stands.
    }
  });
  try {
    return chosen.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the shell dropped the request: nobody will ever answer
  }
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// --- test_ssh_connection ---

OrderedJson to_json(const SshTestResult& r) {
  OrderedJson j = OrderedJson::object();
  j["success"] = r.success;
  j["message"] = r.message;
  return j;
}

namespace {

constexpr size_t kSshMessageChars = 300;

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string first_chars(const std::string& text, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_char && chars++ == limit) return text.substr(0, i);
  }
  return text;
}

SshTestResult read_ssh_reply(const std::string& out, const std::string& err) {
  // Hosts greet on standard error and exit non-zero even on success, so only the words count.
  std::string joined = utf8_lossy(out) + "\n" + utf8_lossy(err);
  std::string lower = to_lower_utf8(joined);
  bool success = false;
  constexpr std::string_view kPhrases[] = {"successfully authenticated", "welcome to gitlab", "authenticated via",
                                           "logged in as"};
  for (auto phrase : kPhrases) success = success || lower.find(phrase) != std::string::npos;

  std::string message;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('\n', start);
    if (end == std::string::npos) end = joined.size();
    auto line = trim(std::string_view(joined).substr(start, end - start));
    // ssh's first-contact notice says nothing about the key.
    if (!line.empty() && !line.starts_with("Warning: Permanently added")) {
      if (!message.empty()) message += ' ';
      message += line;
    }
    start = end + 1;
  }
  if (message.empty()) return {success, "No response from the host"};
  return {success, first_chars(message, kSshMessageChars)};
}

}  // namespace

std::expected<SshTestResult, std::string> test_ssh_connection(std::string ssh_key, std::string host) {
  auto trimmed_host = trim(host);
  if (auto c = validate_ssh_host(trimmed_host); !c) return std::unexpected(c.error());
  if (auto c = validate_ssh_key_path_for_apply(ssh_key); !c) return std::unexpected(c.error());
  std::string key = expand_user_path(trim(ssh_key));
  if (key.empty()) return std::unexpected("Choose an SSH key first");

  std::vector<std::string> argv = {"ssh", "-i", key, "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                                   "-o", "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10",
                                   "-T", "git@" + std::string(trimmed_host)};
  auto run = run_blocking([argv = std::move(argv)] { return run_process(argv); });
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::unexpected("Could not run ssh: " + run->error());
  return read_ssh_reply((*run)->out, (*run)->err);
}

// --- export_profiles / import_profiles_file ---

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

FileDialog::Filter json_filter() { return {"JSON", {"json"}}; }

struct UtcTime {
  int year;
  unsigned month, day;
  long hour, minute, second;
};

UtcTime utc(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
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

std::expected<std::vector<Profile>, std::string> read_import_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("Failed to read file: " + system_error_text(errno));
  constexpr const char* kTooLarge = "Import file is too large (max 5 MB)";
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxProfilesFileBytes) return std::unexpected(kTooLarge);
  auto text = read_file_bounded(path, kMaxProfilesFileBytes);
  if (!text) return std::unexpected("Failed to read file: " + text.error());
  if (text->size() > kMaxProfilesFileBytes) return std::unexpected(kTooLarge);
  if (!is_valid_utf8(*text)) return std::unexpected("Failed to read file: stream did not contain valid UTF-8");

  auto doc = parse_generic_json(*text);
  if (!doc) return std::unexpected("Invalid JSON: " + doc.error());
  if (!doc->is_object() || !doc->contains("profiles"))
    return std::unexpected("Invalid profile file format: missing profiles array");
  auto profiles = profiles_from_json((*doc)["profiles"]);
  if (!profiles) return std::unexpected("Invalid profiles data: " + profiles.error());
  for (auto& p : *profiles) sanitize_profile(p);
  // Counted before screening: a huge file is refused even when most of it would be dropped.
  if (profiles->size() > kMaxImportProfiles) return std::unexpected("Too many profiles in file (max 500)");

  std::vector<Profile> accepted;
  std::string rejections;
  for (size_t i = 0; i < profiles->size(); ++i) {
    Profile& p = (*profiles)[i];
    std::string rejection;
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
  if (!accepted.empty()) return accepted;
  if (!rejections.empty()) return std::unexpected("No valid profiles found. " + rejections);
  return std::unexpected("No valid profiles found in file");
}

}  // namespace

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
  if (!chosen) return std::nullopt;
  // The path reported is the one written, so both use the same text.
  std::string path = path_text(*chosen);
  if (auto w = write_atomic(fs::path(path), export_text(profiles, clock())); !w) return std::unexpected(w.error());
  return ExportResult{path};
}

std::expected<std::optional<ImportFileResult>, std::string> import_profiles_file(App& app) {
  FileDialog dialog{.kind = FileDialog::Kind::OpenFile, .title = "Import profiles", .filters = {json_filter()}};
  auto chosen = ask_file_dialog(app.shell, dialog);
  if (!chosen) return std::nullopt;
  auto profiles = read_import_file(*chosen);
  if (!profiles) return std::unexpected(profiles.error());
  return ImportFileResult{std::move(*profiles), path_text(*chosen)};
}

// --- select_directory / select_ssh_key_file ---

std::optional<std::string> select_directory(App& app) {
  auto chosen = ask_file_dialog(app.shell, {.kind = FileDialog::Kind::ChooseFolder, .title = "Select Folder"});
  if (!chosen) return std::nullopt;
  return path_text(*chosen);
}

std::optional<std::string> select_ssh_key_file(App& app) {
  FileDialog dialog{.kind = FileDialog::Kind::OpenFile, .title = "Select SSH Key File"};
  if (auto home = home_dir()) {
    std::error_code ec;
    if (fs::is_directory(*home / ".ssh", ec)) dialog.start_folder = *home / ".ssh";
  }
  auto chosen = ask_file_dialog(app.shell, dialog);
  if (!chosen) return std::nullopt;
  return path_text(*chosen);
}

// --- fetch_update_channel / open_external_url ---

bool url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  // Plain http only for a local test server. The host must be exactly "localhost": a bare
  // prefix test would also pass "localhost.example.com" or "localhost@elsewhere".
  constexpr std::string_view kLocal = "http://localhost";
  if (!url.starts_with(kLocal)) return false;
  auto rest = url.substr(kLocal.size());
  if (rest.starts_with(':')) {
    size_t end = 1;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (end == 1) return false;
    rest.remove_prefix(end);
  }
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

namespace {

size_t collect_body(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

std::expected<Json, std::string> get_channel(const std::string& url) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return std::unexpected("HTTP client error: " + std::string(curl_easy_strerror(global)));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("HTTP client error: could not create a transfer handle");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const char* header : {"Accept: application/json", "Cache-Control: no-cache"}) {
    curl_slist* longer = curl_slist_append(headers.get(), header);
    if (!longer) return std::unexpected("HTTP client error: out of memory");
    headers.release();
    headers.reset(longer);
  }

  std::string body;
  char error[CURL_ERROR_SIZE] = "";
  CURL* h = curl.get();
  CURLcode rc = curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);  // the whole exchange
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // many threads, no SIGALRM
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect must not lead the request off https: only the address itself was checked.
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (rc != CURLE_OK) return std::unexpected("HTTP client error: " + std::string(curl_easy_strerror(rc)));

  rc = curl_easy_perform(h);
  if (rc != CURLE_OK)
    return std::unexpected("Update check failed: " + std::string(error[0] ? error : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::unexpected("Update check failed (" + std::to_string(status) + ")");
  auto doc = parse_generic_json(body);
  if (!doc) return std::unexpected("Invalid update channel JSON: " + doc.error());
  return doc;
}

#ifdef __APPLE__
constexpr const char* kUrlOpener = "open";
#else
constexpr const char* kUrlOpener = "xdg-open";
#endif

// Rendered the way the system describes a finished child: "exit status: 3".
std::string exit_status_text(int exit_code) {
  if (exit_code < 0) return "terminated by a signal";
  return "exit status: " + std::to_string(exit_code);
}

}  // namespace

std::expected<Json, std::string> fetch_update_channel(std::string url) {
  if (!url_allowed(url)) return std::unexpected("Update URL must be https");
  auto fetched = run_blocking([url = std::move(url)] { return get_channel(url); });
  if (!fetched) return std::unexpected(fetched.error());
  return *fetched;
}

std::expected<void, std::string> open_external_url(std::string url) {
  if (!url_allowed(url)) return std::unexpected("Only https URLs can be opened");
  // Output inherited, not captured: the opener may leave a browser running that holds on
  // to its output, and a captured pipe would then never reach its end.
  auto run = run_blocking([url = std::move(url)] { return run_process({kUrlOpener, url}, Output::Inherit); });
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::unexpected("Failed to open URL: " + run->error());
  if (int code = (*run)->exit_code; code != 0)
    return std::unexpected("Failed to open URL (exit " + exit_status_text(code) + ")");
  return {};
}

}  // namespace velmora
