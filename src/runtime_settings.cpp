/*
 * Applies the login item, tray and shortcut settings to the running application, letting each step
 * fail on its own and returning the collected messages as one error.
 */
#include "runtime_settings.hpp"

#include "accelerator.hpp"
#include "base/utf8.hpp"
#include "tray.hpp"

namespace velmora {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    // The separator goes in only once there is text, so a single problem is returned without one.
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

}  // namespace

std::expected<void, std::string> apply_runtime_settings(App& app, const AppSettings& settings) {
  std::vector<std::string> problems;
  if (auto r = apply_autostart(app, settings.launch_at_login); !r) problems.push_back(r.error());
  if (auto r = rebuild_tray(app); !r) problems.push_back("Menu bar: " + r.error());

  // Unregister first, so a bad shortcut leaves none rather than a stale one.
  app.shell.unregister_all_shortcuts();
  std::string text(trim(settings.global_shortcut));
  // Blank text means no shortcut is wanted: the earlier one is already unregistered, and nothing
  // is reported.
  if (!text.empty()) {
    auto accelerator = parse_accelerator(text);
    if (!accelerator)
      problems.push_back("Shortcut: Invalid shortcut '" + text + "': " + accelerator.error());
    else if (auto r = app.shell.register_shortcut(*accelerator); !r)
      problems.push_back("Shortcut: Failed to register shortcut: " + r.error());
  }

  if (problems.empty()) return {};
  return std::unexpected(join(problems, " · "));
}

}  // namespace velmora
