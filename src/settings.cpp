/*
 * Reads, checks and writes the settings record as JSON, and sets the application to start at
 * login. load_settings reports no error to its caller: it goes from a strict reading to a lenient
 * one and then to defaults, while save_settings refuses an invalid shortcut before it touches the
 * file. A marker file beside the settings carries a request to show the application over to the
 * next launch. For the login item, apply_autostart writes a LaunchAgent file when the executable
 * lies in an app bundle and uses the shell's own facility otherwise.
 */
#include "settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app.hpp"
#include "base/atomic_write.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/read_file.hpp"
#include "accelerator.hpp"
#include "base/paths.hpp"
#include "storage.hpp"
#include "base/utf8.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Used in both directions, by theme_text for writing and read_theme for reading, so a new mode
// needs a row here.
constexpr struct {
  ThemeMode mode;
  const char* text;
} kThemes[] = {{ThemeMode::Light, "light"}, {ThemeMode::Dark, "dark"}, {ThemeMode::System, "system"}};

const char* theme_text(ThemeMode mode) {
  for (const auto& t : kThemes)
    if (t.mode == mode) return t.text;
  return "system";
}

using Error = std::optional<std::string>;

// The read helpers share one contract: a missing key leaves `out` alone, so the field keeps its
// default, and a value of the wrong type, null included, returns a message and changes nothing.
Error read_bool(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (!it->is_boolean()) return json_type_error(key, "a boolean", *it);
  out = it->get<bool>();
  return std::nullopt;
}

Error read_text(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (!it->is_string()) return json_type_error(key, "a string", *it);
  out = it->get<std::string>();
  return std::nullopt;
}

Error read_theme(const Json& obj, ThemeMode& out) {
  auto it = obj.find("theme");
  if (it == obj.end()) return std::nullopt;
  if (!it->is_string()) return json_type_error("theme", "a string", *it);
  for (const auto& t : kThemes)
    if (*it == t.text) {
      out = t.mode;
      return std::nullopt;
    }
  return "unknown theme \"" + it->get<std::string>() + "\": expected \"light\", \"dark\" or \"system\"";
}

fs::path marker_path(const fs::path& settings_file) {
  return fs::path(settings_file).replace_filename("show-on-next-launch");
}

}  // namespace

std::string default_shortcut() { return "Command+Control+G"; }

std::expected<AppSettings, std::string> settings_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected("expected a settings object, found " + std::string(json_type_word(v)));
  AppSettings s;
  // The braced list is evaluated in full, left to right, before the loop starts: every field is
  // read, and the first error in this order is the one returned.
  for (auto e : {read_theme(v, s.theme), read_bool(v, "launchAtLogin", s.launch_at_login),
                 read_bool(v, "trayEnabled", s.tray_enabled),
                 read_bool(v, "runInBackground", s.run_in_background),
                 read_text(v, "globalShortcut", s.global_shortcut),
                 read_bool(v, "showProfileInMenuBar", s.show_profile_in_menu_bar)})
    if (e) return std::unexpected(*e);
  return s;
}

OrderedJson to_json(const AppSettings& s) {
  OrderedJson obj = OrderedJson::object();
  obj["theme"] = theme_text(s.theme);
  obj["launchAtLogin"] = s.launch_at_login;
  obj["trayEnabled"] = s.tray_enabled;
  obj["runInBackground"] = s.run_in_background;
  obj["globalShortcut"] = s.global_shortcut;
  obj["showProfileInMenuBar"] = s.show_profile_in_menu_bar;
  return obj;
}

OrderedJson to_json(const SaveSettingsResult& r) {
  OrderedJson obj = OrderedJson::object();
  obj["settings"] = to_json(r.settings);
  // Without a warning the key is still written, as null.
  obj["warning"] = r.warning ? OrderedJson(*r.warning) : OrderedJson();
  return obj;
}

std::expected<fs::path, std::string> settings_path() {
  auto dir = data_dir();
  if (!dir) return dir;
  return *dir / "settings.json";
}

AppSettings load_settings() {
  auto path = settings_path();
  if (!path) return {};
  std::error_code ec;
  if (!fs::exists(*path, ec)) return {};
  // A real settings file is a few hundred bytes; anything huge is not one.
  constexpr size_t kMaxSettingsBytes = 1024 * 1024;
  auto read = read_file_bounded(*path, kMaxSettingsBytes);
  // An unreadable, oversized or non-UTF-8 file gives the defaults silently; only text that passes
  // here can lead to the warning below.
  if (!read || read->size() > kMaxSettingsBytes || !is_valid_utf8(*read)) return {};
  const std::string& text = *read;

  auto json = parse_json(text);
  auto strict = json ? settings_from_json(*json) : std::unexpected(json.error());
  if (strict) return *strict;
  std::fputs(("Settings parse warning (using defaults for bad fields): " + strict.error() + "\n").c_str(), stderr);

  // The generic reader keeps the last of repeated keys, so a file whose only fault is a
  // repeated key still counts.
  auto lenient = parse_generic_json(text);
  // settings_from_json gives a full record or an error, so one field of the wrong type here puts
  // all settings back to their defaults.
  return lenient ? settings_from_json(*lenient).value_or(AppSettings{}) : AppSettings{};
}

std::expected<void, std::string> save_settings(const AppSettings& settings) {
  // The trimmed text serves the check alone; the shortcut is stored as given. A blank one passes,
  // as it stands for no shortcut.
  std::string_view shortcut = trim(settings.global_shortcut);
  if (!shortcut.empty())
    if (auto parsed = parse_accelerator(shortcut); !parsed)
      return std::unexpected("Invalid global shortcut '" + std::string(shortcut) + "': " + parsed.error());
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  // Every text here is either valid UTF-8 or refused by the shortcut check above, so
  // turning the record into text cannot fail.
  return write_atomic(*path, dump_pretty(to_json(settings)));
}

void request_show_on_next_launch() {
  // The marker's existence is the whole message. A failed write is ignored, and the request is
  // then lost.
  if (auto path = settings_path()) (void)write_atomic(marker_path(*path), "");
}

bool take_show_on_next_launch() {
  auto path = settings_path();
  // Removing the marker is also the test for it: unlink succeeds only if the file was there, so
  // one request is answered with true once.
  return path && ::unlink(marker_path(*path).c_str()) == 0;
}

namespace {

constexpr const char* kAgentsFolder = "Library/LaunchAgents";
// An agent file of this name is unloaded and removed by apply_autostart wherever agents are in
// use.
constexpr const char* kLegacyAgent = "Velmora.plist";

#ifdef __APPLE__
// The agent folder belongs to every macOS install; elsewhere it only makes sense next to
// a bundle, so a Linux home never gets a ~/Library.
constexpr bool kLaunchAgentsAlways = true;
#else
constexpr bool kLaunchAgentsAlways = false;
#endif

std::optional<fs::path> current_executable() {
#ifdef __APPLE__
  uint32_t size = 0;
  // Without a large enough buffer this call just sets `size` to the length needed; the second call
  // fills in the path.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return std::nullopt;
  // Cuts the string at the terminating null, which `size` counts too.
  buf.resize(std::strlen(buf.c_str()));
  return fs::path(buf);
#else
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
#endif
}

std::string escape_xml(std::string_view text) {
  std::string out;
  // Each input character is handled once, so the ampersand of an entity already written is not
  // escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;  // apostrophes stay
    }
  }
  return out;
}

// Only ever compared with the text we would write; a longer file is not ours.
std::optional<std::string> read_agent(const fs::path& path, size_t expected_size) {
  auto text = read_file_bounded(path, expected_size);
  // Nothing comes back for a missing, unreadable or longer file; that never equals the wanted
  // text, so enable_agent writes the file anew.
  if (!text || text->size() > expected_size) return std::nullopt;
  return std::move(*text);
}

std::expected<void, std::string> enable_agent(const fs::path& agent, const fs::path& bundle) {
  if (!is_valid_utf8(bundle.native())) return std::unexpected("App bundle path is not valid UTF-8");
  std::string text = launch_agent_plist(bundle.native());
  // Checked at every start: only a moved bundle rewrites the file and re-enables it.
  if (read_agent(agent, text.size()) == text) return {};
  // The file must be in place before the stat below, which takes the user id for launchctl from
  // its owner.
  if (auto w = write_atomic(agent, text); !w) return w;

  struct stat st {};
  if (::stat(agent.c_str(), &st) != 0) return std::unexpected("Could not read LaunchAgent: " + system_error_text(errno));
  // A previously disabled service stays disabled whatever the file says; enable it for
  // the file's owner.
  auto run = run_process({"launchctl", "enable", "gui/" + std::to_string(st.st_uid) + "/" + kBundleId});
  if (!run) return std::unexpected("launchctl enable failed: " + run.error());
  std::string err = utf8_lossy(run->err);
  // Being unable to start launchctl is an error, but a non-zero exit is at most a warning, because
  // the agent file is already written.
  if (run->exit_code != 0 && !err.empty()) {
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    std::fputs(("launchctl enable warning: " + err + "\n").c_str(), stderr);
  }
  return {};
}

}  // namespace

LoginItemPaths login_item_paths() { return {home_dir(), current_executable()}; }

std::optional<fs::path> app_bundle_path(const fs::path& executable) {
  // For /Applications/Foo.app/Contents/MacOS/foo the three parents are MacOS, Contents and
  // Foo.app, and the last is returned; /usr/bin/foo already fails on the first name.
  fs::path macos = executable.parent_path();
  fs::path contents = macos.parent_path();
  fs::path bundle = contents.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app")
    return std::nullopt;
  return bundle;
}

std::string launch_agent_plist(std::string_view bundle_path) {
  // -g opens the application without bringing it to the front, and what follows --args is passed
  // to it. enable_agent compares this text byte for byte, so any change here makes it rewrite the
  // installed files.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n"
             "  <dict>\n"
             "    <key>Label</key>\n"
             "    <string>") +
         kBundleId +
         "</string>\n"
         "    <key>ProgramArguments</key>\n"
         "    <array>\n"
         "      <string>/usr/bin/open</string>\n"
         "      <string>-g</string>\n"
         "      <string>-a</string>\n"
         "      <string>" + escape_xml(bundle_path) + "</string>\n"
         "      <string>--args</string>\n"
         "      <string>--background</string>\n"
         "    </array>\n"
         "    <key>RunAtLoad</key>\n"
         "    <true/>\n"
         "  </dict>\n"
         "</plist>\n";
}

void unload_and_remove(const fs::path& path) {
  // Unloading needs the file, so it comes before the removal. -w also marks the job as disabled,
  // which is why enable_agent has to run launchctl enable. The file is removed even if unloading
  // fails or is skipped.
  if (is_valid_utf8(path.native())) (void)run_process({"launchctl", "unload", "-w", path.native()});
  std::error_code ec;
  fs::remove(path, ec);
}

std::expected<void, std::string> apply_autostart(App& app, bool enabled) {
  return apply_autostart(app, enabled, login_item_paths());
}

std::expected<void, std::string> apply_autostart(App& app, bool enabled, const LoginItemPaths& paths) {
  if (!paths.home) return std::unexpected("Could not resolve home directory");
  fs::path agents = *paths.home / kAgentsFolder;
  fs::path agent = agents / (std::string(kBundleId) + ".plist");
  // An unknown executable counts as one outside a bundle.
  auto bundle = paths.executable ? app_bundle_path(*paths.executable) : std::nullopt;
  bool use_agents = kLaunchAgentsAlways || bundle;

  if (use_agents) {
    std::error_code ec;
    fs::create_directories(agents, ec);
    if (ec) return std::unexpected("Could not create LaunchAgents dir: " + ec.message());
    // Done whatever `enabled` says, so the older agent cannot start the application beside the
    // current one.
    if (fs::path legacy = agents / kLegacyAgent; fs::exists(legacy, ec)) unload_and_remove(legacy);
  }
  // Our own agent replaces the facility's registration, which would start a second copy.
  (void)app.shell.autostart_disable();

  if (!enabled) {
    std::error_code ec;
    // The shell's registration is already dropped above, so just the agent is left to remove.
    if (use_agents && fs::exists(agent, ec)) unload_and_remove(agent);
    return {};
  }
  // Without a bundle there is no path to put in an agent, so the shell's registration is made
  // again.
  if (!bundle) {
    if (auto r = app.shell.autostart_enable(); !r) return std::unexpected("Failed to enable launch at login: " + r.error());
    return {};
  }
  return enable_agent(agent, *bundle);
}

}  // namespace velmora
