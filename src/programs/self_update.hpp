// The page's side of the self-updater: what the page learns of the build (version, channel
// address, the about dialog's fields), the check that keeps the update handle in the core,
// and download-and-install reporting its progress to the page as events.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "models.hpp"
#include "update/package.hpp"

namespace velmora {

// The event that carries download progress: {"rid", "event": "Started"|"Progress"|"Finished",
// "data": {"contentLength"} | {"chunkLength"} | {}}.
inline constexpr const char* kUpdaterEvent = "updater-download";

struct UpdateSettings {
  std::string version;
  std::string manifest_url;
  std::string channel_url;
  std::string public_key;
  // Where a package is installed; empty: beside the running program.
  std::optional<std::filesystem::path> install_dir;
};

using Environment = std::function<const char*(const char*)>;

// The build settings. Builds with test hooks (VELMORA_UPDATE_TEST_HOOKS, never a release
// build) let tests point them at a server on this machine:
//   VELMORA_TEST_UPDATE_ORIGIN      http://localhost:<port> or http://127.0.0.1:<port> only
//   VELMORA_TEST_UPDATE_PUBLIC_KEY  taken only together with such an origin
//   VELMORA_TEST_APP_VERSION        the version the program reports
//   VELMORA_TEST_INSTALL_DIR        install there instead of over the running program
// Packages are verified whatever is set; an origin that is not loopback is an error.
std::expected<UpdateSettings, std::string> update_settings_from(const std::string& shell_version,
                                                                const Environment& env);
std::expected<UpdateSettings, std::string> update_settings(App& app);

// {"version", "channelUrl", "contactEmail", "website", "technology"}.
OrderedJson build_info_json(const UpdateSettings& settings);

// Where the package's members go: "velmora" is the user's command (the launcher of the
// running program), "velmora-desktop" and "velmora-devserver" the programs it starts,
// "velmora-webview.so" the window program's web engine beside it.
std::expected<std::vector<InstallTarget>, std::string> install_targets(
    const std::optional<std::filesystem::path>& install_dir);

// At start, before anything may update: an install cut short by a kill is finished or
// undone and the temporaries of interrupted updates go (finish_interrupted_install on the
// install_targets of this program). Nothing happens while another process installs, or
// where this program is not ours to replace. An error only when a cut-short install could
// not be settled; everything is then kept as it is.
std::expected<void, std::string> recover_self_update();

using OpDone = std::function<void(std::expected<OrderedJson, std::string>)>;

// On a worker: the handle's page view with its "rid", or null when nothing is newer.
void updater_check(App& app, OpDone done);
// On a worker: downloads, verifies and installs the package of the handle `rid`, emitting
// kUpdaterEvent; answers null once installed. One install at a time.
void updater_download_and_install(App& app, uint64_t rid, OpDone done);

}  // namespace velmora
