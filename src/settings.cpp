#include "settings.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "atomic_write.hpp"
#include "shell/accelerator.hpp"
#include "storage.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr struct {
  ThemeMode mode;
  const char* text;
} kThemes[] = {{ThemeMode::Light, "light"}, {ThemeMode::Dark, "dark"}, {ThemeMode::System, "system"}};

const char* theme_text(ThemeMode mode) {
  for (const auto& t : kThemes)
    if (t.mode == mode) return t.text;
  return "system";
}

std::string_view type_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

std::string wrong_type(std::string_view key, std::string_view expected, const Json& got) {
  return "invalid type for key \"" + std::string(key) + "\": expected " + std::string(expected) +
         ", found " + std::string(type_word(got));
}

using Error = std::optional<std::string>;

Error read_bool(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (!it->is_boolean()) return wrong_type(key, "a boolean", *it);
  out = it->get<bool>();
  return std::nullopt;
}

Error read_text(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (!it->is_string()) return wrong_type(key, "a string", *it);
  out = it->get<std::string>();
  return std::nullopt;
}

Error read_theme(const Json& obj, ThemeMode& out) {
  auto it = obj.find("theme");
  if (it == obj.end()) return std::nullopt;
  if (!it->is_string()) return wrong_type("theme", "a string", *it);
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
  if (!v.is_object()) return std::unexpected("expected a settings object, found " + std::string(type_word(v)));
  AppSettings s;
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
  std::ifstream in(*path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in || !is_valid_utf8(text)) return {};

  auto json = parse_json(text);
  auto strict = json ? settings_from_json(*json) : std::unexpected(json.error());
  if (strict) return *strict;
  std::fputs(("Settings parse warning (using defaults for bad fields): " + strict.error() + "\n").c_str(), stderr);

  // The generic reader keeps the last of repeated keys, so a file whose only fault is a
  // repeated key still counts.
  auto lenient = parse_generic_json(text);
  return lenient ? settings_from_json(*lenient).value_or(AppSettings{}) : AppSettings{};
}

std::expected<void, std::string> save_settings(const AppSettings& settings) {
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
  if (auto path = settings_path()) (void)write_atomic(marker_path(*path), "");
}

bool take_show_on_next_launch() {
  auto path = settings_path();
  return path && ::unlink(marker_path(*path).c_str()) == 0;
}

}  // namespace velmora
