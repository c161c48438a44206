/*
 * Connects the page's update requests to the updater. A check stores the offer it finds under a
 * numeric id and gives the page that id; an install request brings the id back, and the stored
 * handle is looked up from it. Both run as jobs on the command pool and answer through `done`,
 * while download events go to the page through the shell. The handle store and the `installing`
 * flag are shared between calls, so the one is locked and the other atomic. Settings and install
 * targets are worked out afresh for each operation.
 */
#include "programs/self_update.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <string_view>

#include "build_settings.hpp"
#include "base/pool.hpp"
#include "programs/launch.hpp"
#include "update/updater.hpp"

namespace velmora {

namespace fs = std::filesystem;

// Starts from the values built into the program. The environment is consulted only in builds with
// VELMORA_UPDATE_TEST_HOOKS, and there an error means that an override was refused. `env` is
// passed in as a function, so a caller can supply variables without touching the real environment.
std::expected<UpdateSettings, std::string> update_settings_from(const std::string& shell_version,
                                                                [[maybe_unused]] const Environment& env) {
  UpdateSettings s{
      .version = shell_version,
      .manifest_url = std::string(build::kUpdateManifestUrl),
      .channel_url = std::string(build::kUpdateChannelUrl),
      .public_key = std::string(build::kUpdatePublicKey),
  };
#ifdef VELMORA_UPDATE_TEST_HOOKS
  // A variable that is set but empty counts as not set.
  auto get = [&env](const char* name) -> std::optional<std::string> {
    const char* v = env(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
  };
  if (auto version = get("VELMORA_TEST_APP_VERSION")) s.version = *version;
  if (auto dir = get("VELMORA_TEST_INSTALL_DIR")) s.install_dir = fs::path(*dir);
  auto origin = get("VELMORA_TEST_UPDATE_ORIGIN");
  auto key = get("VELMORA_TEST_UPDATE_PUBLIC_KEY");
  if (origin) {
    // A test server on this machine and nothing else: the override must never send the
    // program to another host.
    static const std::regex loopback(R"(^http://(localhost|127\.0\.0\.1):[0-9]{1,5}$)");
    if (!std::regex_match(*origin, loopback))
      return std::unexpected("VELMORA_TEST_UPDATE_ORIGIN must be http://localhost:<port> or http://127.0.0.1:<port>");
    s.manifest_url = *origin + "/velmora/latest.json";
    s.channel_url = *origin + "/velmora/channel.json";
  }
  if (key) {
    // A replaced key is thus never paired with the built-in manifest address.
    if (!origin) return std::unexpected("VELMORA_TEST_UPDATE_PUBLIC_KEY is taken only with VELMORA_TEST_UPDATE_ORIGIN");
    // 150 characters and then 2 that may also be '=' padding make the 152 the message speaks of.
    static const std::regex base64(R"(^[A-Za-z0-9+/]{150}[A-Za-z0-9+/=]{2}$)");
    if (!std::regex_match(*key, base64))
      return std::unexpected("VELMORA_TEST_UPDATE_PUBLIC_KEY must be the 152-character Base64 of a minisign public key");
    s.public_key = *key;
  }
#endif
  return s;
}

std::expected<UpdateSettings, std::string> update_settings(App& app) {
  return update_settings_from(app.shell.app_version(), [](const char* name) { return std::getenv(name); });
}

OrderedJson build_info_json(const UpdateSettings& s) {
  OrderedJson j;
  j["version"] = s.version;
  j["channelUrl"] = s.channel_url;
  j["contactEmail"] = build::kContactEmail;
  j["website"] = build::kWebsite;
  j["technology"] = build::kTechnology;
  return j;
}

// Pairs each package member with the path it is written to. A given install_dir yields all four
// members, whether or not the files exist there; otherwise the list follows what is found around
// the running program.
std::expected<std::vector<InstallTarget>, std::string> install_targets(const std::optional<fs::path>& install_dir) {
  if (install_dir) {
    return std::vector<InstallTarget>{
        {.member = kMainMember, .destination = *install_dir / kMainMember},
        {.member = kDesktopProgram, .destination = *install_dir / kDesktopProgram},
        {.member = kDevServerProgram, .destination = *install_dir / kDevServerProgram},
        {.member = kViewModule, .destination = *install_dir / kViewModule},
    };
  }
  auto self = running_executable();
  if (!self) return std::unexpected("Could not install the update: cannot find the running program");
  // The window and the development server run as programs of their own; the package
  // replaces the user's command and every program beside it that it holds.
  auto launcher = self->filename() == kMainMember ? std::optional<fs::path>(*self) : launcher_for(*self);
  if (!launcher) return std::unexpected("Could not install the update: cannot find the velmora command of " + self->string());
  std::vector<InstallTarget> targets{{.member = kMainMember, .destination = *launcher}};
  // A program that is not found beside the command is left out, so the update does not add it.
  for (const char* program : {kDesktopProgram, kDevServerProgram})
    if (auto path = program_beside(*launcher, program)) targets.push_back({.member = program, .destination = *path});
  // The window's engine goes with the window program it was built with.
  if (auto desktop = program_beside(*launcher, kDesktopProgram))
    targets.push_back({.member = kViewModule, .destination = desktop->parent_path() / kViewModule});
  return targets;
}

// The package names what the shell calls these.
static_assert(std::string_view(kBoundMembers[0].first) == kDesktopProgram &&
              std::string_view(kBoundMembers[0].second) == kViewModule);

// Settles an install that was cut short, using the same target list an install would use. The
// version is passed empty because only install_dir is read from these settings.
std::expected<void, std::string> recover_self_update() {
  auto settings = update_settings_from({}, [](const char* name) { return std::getenv(name); });
  auto targets = install_targets(settings ? settings->install_dir : std::nullopt);
  if (!targets) return {};  // not an installed program: nothing of an update to settle
  return finish_interrupted_install(*targets);
}

namespace {

// Handles the page has been given, by id: the package address and signature never leave
// the core, the page names a handle by its id.
struct HandleStore {
  // Guards both fields below: checks and installs reach the store from different threads.
  std::mutex mutex;
  // Raised before each use, so the first id is 1 and no id is given twice while the program runs.
  // An id from an earlier check therefore finds nothing instead of a newer offer.
  uint64_t last_id = 0;
  std::map<uint64_t, UpdateHandle> handles;
};
HandleStore& handle_store() {
  static HandleStore store;
  return store;
}

// True from the moment an install is accepted until its answer is about to be given, so a second
// request is turned away meanwhile.
std::atomic<bool> installing{false};

// Runs `work` on the pool and passes its result to `done` on the worker thread. The job holds a
// copy of `done`, because the original is still needed when the pool does not take the job; that
// answer is given on the calling thread.
void submit(OpDone done, std::function<std::expected<OrderedJson, std::string>()> work) {
  bool started = command_pool().submit([done, work = std::move(work)] {
    auto result = run_blocking(work);
    done(result ? *result : std::unexpected(result.error()));
  });
  if (!started) done(std::unexpected("Worker failed: could not start a worker thread"));
}

}  // namespace

void updater_check(App& app, OpDone done) {
  auto settings = update_settings(app);
  if (!settings) return done(std::unexpected(settings.error()));
  submit(std::move(done), [s = std::move(*settings)]() -> std::expected<OrderedJson, std::string> {
    auto found = check_for_update(s.manifest_url, s.version);
    if (!found) return std::unexpected(found.error());
    // No update is a success with an empty value, and the handles already stored stay as they are.
    if (!*found) return OrderedJson();
    OrderedJson view = to_json(**found);
    auto& store = handle_store();
    // Taken only after the check has finished, so a slow one does not hold up an install request
    // looking up its handle.
    std::lock_guard lock(store.mutex);
    uint64_t id = ++store.last_id;
    // Only the latest check's offer can be installed: the older handles would only pile up.
    store.handles.clear();
    store.handles.emplace(id, std::move(**found));
    view["rid"] = id;
    return view;
  });
}

void updater_download_and_install(App& app, uint64_t rid, OpDone done) {
  auto settings = update_settings(app);
  if (!settings) return done(std::unexpected(settings.error()));
  std::optional<UpdateHandle> handle;
  {
    auto& store = handle_store();
    std::lock_guard lock(store.mutex);
    // Copied and left in the store, so the page can try again with the same id after a failed
    // install.
    if (auto it = store.handles.find(rid); it != store.handles.end()) handle = it->second;
  }
  if (!handle) return done(std::unexpected("This update is no longer available. Check for updates again."));
  // exchange sets the flag and tells its old value in one step, so of two simultaneous requests
  // only one goes on. It comes after the other checks because their early returns would otherwise
  // leave the flag set.
  if (installing.exchange(true)) return done(std::unexpected("An update is already being installed"));
  Shell* shell = &app.shell;
  submit(
      [done = std::move(done)](std::expected<OrderedJson, std::string> r) {
        // Cleared before `done` runs, so a new install can be started from the answer itself.
        // submit also calls this wrapper when no worker starts, which frees the flag in that case
        // too.
        installing.store(false);
        done(std::move(r));
      },
      [shell, rid, s = std::move(*settings), h = std::move(*handle)]() -> std::expected<OrderedJson, std::string> {
        // Looked up inside the job, so a failure here passes through the wrapper above and clears
        // the flag.
        auto targets = install_targets(s.install_dir);
        if (!targets) return std::unexpected(targets.error());
        auto report = [shell, rid](const DownloadEvent& e) {
          nlohmann::json payload{{"rid", rid}};
          switch (e.kind) {
            case DownloadEvent::Kind::Started:
              payload["event"] = "Started";
              // The key is left out when the length is not known, so the page must cope with an
              // empty object.
              payload["data"] = e.content_length ? nlohmann::json{{"contentLength", *e.content_length}}
                                                 : nlohmann::json::object();
              break;
            case DownloadEvent::Kind::Progress:
              payload["event"] = "Progress";
              payload["data"] = {{"chunkLength", e.chunk_length}};
              break;
            case DownloadEvent::Kind::Finished:
              payload["event"] = "Finished";
              payload["data"] = nlohmann::json::object();
              break;
          }
          shell->emit(kUpdaterEvent, payload);
        };
        if (auto installed = download_and_install(h, *targets, report, s.public_key); !installed)
          return std::unexpected(installed.error());
        return OrderedJson();
      });
}

}  // namespace velmora
