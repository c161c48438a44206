#include "git.hpp"

#include "process.hpp"
#include "validate.hpp"

namespace velmora {

std::vector<std::pair<std::string, std::string>> parse_config_entries(std::string_view output) {
  std::vector<std::pair<std::string, std::string>> entries;
  while (!output.empty()) {
    auto end = output.find('\0');
    auto piece = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    auto nl = piece.find('\n');
    // Empty pieces and keys configured without a value carry nothing to keep.
    if (piece.empty() || nl == std::string_view::npos) continue;
    entries.emplace_back(utf8_lossy(piece.substr(0, nl)), utf8_lossy(piece.substr(nl + 1)));
  }
  return entries;
}

ConfigMap parse_config_list(std::string_view output) {
  ConfigMap map;
  for (auto& [key, value] : parse_config_entries(output)) map[std::move(key)] = std::move(value);
  return map;
}

ConfigMap git_config_map() {
  // The exit status says nothing useful here (git exits 1 when there is no global file);
  // whatever it printed is the configuration.
  auto r = run_process({"git", "config", "--global", "--list", "--null"});
  if (!r) return {};
  return parse_config_list(r->out);
}

std::string map_get(const ConfigMap& map, std::string_view key) {
  std::string lower(key);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto it = map.find(lower);
  return it == map.end() ? std::string() : it->second;
}

std::optional<std::string> git_config_get_public(std::string_view key) {
  auto map = git_config_map();
  auto it = map.find(std::string(key));
  if (it == map.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> git_config_set(std::string_view key, std::string_view value) {
  auto r = run_process({"git", "config", "--global", std::string(key), std::string(value)}, Output::Inherit);
  if (!r) return std::unexpected("Failed to run git: " + r.error());
  if (r->exit_code != 0) return std::unexpected("git config --global " + std::string(key) + " failed");
  return {};
}

}  // namespace velmora
