// The updater as the page reaches it: the allow-listed operations, the handle kept in the
// core, progress events, and the test-only overrides that must never leave this machine.
#include "programs/self_update.hpp"

#include <sys/stat.h>

#include <future>
#include <map>
#include <mutex>

#include "build_settings.hpp"
#include "page/channel.hpp"
#include "headless/shell.hpp"
#include "support.hpp"
#include "update_support.hpp"
#include "update/updater.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::SigningKey;

// Stands in for the real environment. The closure owns the map, so the pointers it returns are
// good only while it lives. A name not in the map gives nullptr, which differs from a name set to
// an empty string.
Environment env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(UpdateSettings, BuildSettingsUnlessATestPointsAtThisMachine) {
  auto plain = update_settings_from("1.1.1", env_of({}));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->manifest_url, build::kUpdateManifestUrl);
  EXPECT_EQ(plain->channel_url, build::kUpdateChannelUrl);
  EXPECT_EQ(plain->public_key, build::kUpdatePublicKey);
  EXPECT_EQ(plain->version, "1.1.1");
#ifndef VELMORA_UPDATE_TEST_HOOKS
  GTEST_SKIP() << "built without test hooks";
#else
  std::string key(152, 'A');
  auto local = update_settings_from("1.1.1", env_of({{"VELMORA_TEST_UPDATE_ORIGIN", "http://localhost:8123"},
                                                     {"VELMORA_TEST_UPDATE_PUBLIC_KEY", key},
                                                     {"VELMORA_TEST_APP_VERSION", "1.2.0"}}));
  ASSERT_TRUE(local) << local.error();
  EXPECT_EQ(local->manifest_url, "http://localhost:8123/velmora/latest.json");
  EXPECT_EQ(local->channel_url, "http://localhost:8123/velmora/channel.json");
  EXPECT_EQ(local->public_key, key);
  EXPECT_EQ(local->version, "1.2.0");

  for (const char* origin : {"https://updates.example.org", "http://localhost", "http://localhost.example.org:80",
                             "http://127.0.0.1:80/velmora", "http://user@127.0.0.1:80", "http://10.0.0.1:80",
                             "HTTP://localhost:80", "http://localhost:80\n"}) {
    auto refused = update_settings_from("1.1.1", env_of({{"VELMORA_TEST_UPDATE_ORIGIN", origin}}));
    EXPECT_FALSE(refused) << origin;
  }
  // The key is never taken alone: it would let packages from the real server verify with it.
  EXPECT_FALSE(update_settings_from("1.1.1", env_of({{"VELMORA_TEST_UPDATE_PUBLIC_KEY", key}})));
  EXPECT_FALSE(update_settings_from("1.1.1", env_of({{"VELMORA_TEST_UPDATE_ORIGIN", "http://127.0.0.1:9"},
                                                     {"VELMORA_TEST_UPDATE_PUBLIC_KEY", "short"}})));
#endif
}

#ifdef VELMORA_UPDATE_TEST_HOOKS

// The process's environment for one test.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::string>> vars) {
    for (const auto& [name, value] : vars) {
      // Only the pointer is kept, so a name must outlive this object, as a string literal does;
      // setenv copies the value.
      names_.push_back(name);
      ::setenv(name, value.c_str(), 1);
    }
  }
  // A copy's destructor would unset variables the original still needs. env_for can still return
  // one by value, because it is built directly in the caller's variable.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // Variables are removed, not put back to an earlier value, so nested scopes must use different
    // names.
    for (const char* n : names_) ::unsetenv(n);
  }

 private:
  std::vector<const char*> names_;
};

// Sets an old program in an install folder against a package on a local server, and drives the app
// through page messages. A test starts the server first, because both the environment and the
// offer need its address, and sends operations last.
class PageUpdater : public testing::TempHome {
 protected:
  HeadlessShell shell;
  AppState state;
  App app{shell, state};
  fs::path install, work;
  SigningKey key;
  // Guards package and manifest, which the server's handlers read while the test thread may
  // replace them.
  std::mutex mutex;
  std::string package, manifest;

  void SetUp() override {
    TempHome::SetUp();
    install = root / "install";
    work = root / "work";
    fs::create_directories(install);
    fs::create_directories(work);
    key = SigningKey::generate(work, "release");
    std::ofstream(install / "velmora") << "old velmora";
    fs::permissions(install / "velmora", fs::perms(0755));
    std::ofstream(work / "velmora") << std::string(300000, 'n');
    testing::make_tarball(work / "pkg.tar.gz", work, {"velmora"});
    package = testing::slurp(work / "pkg.tar.gz");
  }

  // The handlers read the fields at request time, so a test can change the manifest or package
  // after the server has started. They hold a pointer to this fixture, so the server must not
  // outlive it.
  std::unique_ptr<testing::LocalServer> server() {
    return std::make_unique<testing::LocalServer>([this](httplib::Server& s) {
      s.Get("/velmora/latest.json", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.set_content(manifest, "application/json");
      });
      s.Get("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.set_content(package, "application/gzip");
      });
    });
  }

  // The signature is passed in rather than made from package, which lets a test serve bytes that
  // no longer match it.
  void offer(const std::unique_ptr<testing::LocalServer>& s, const std::string& signature_text) {
    OrderedJson m;
    m["version"] = "1.2.0";
    m["notes"] = "Signed.";
    m["platforms"][std::string(kUpdateTarget)] = {{"url", s->url("/pkg.tar.gz")},
                                                  {"signature", testing::base64(signature_text)}};
    std::lock_guard lock(mutex);
    manifest = m.dump();
  }

  // Polls the future with a zero timeout so that this thread keeps pumping the shell until the
  // answer is there. The callback may run only once: a second set_value would throw.
  std::string send(const std::string& message) {
    std::promise<std::string> answer;
    auto future = answer.get_future();
    handle_page_message(app, message, [&](std::string text) { answer.set_value(std::move(text)); });
    shell.pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }
  Json op(const std::string& name, const std::string& args = "{}") {
    return Json::parse(send(R"({"kind":"shell","op":")" + name + R"(","args":)" + args + "}"));
  }
  // Keep the result in a named variable: a discarded temporary would unset everything at the end
  // of its statement.
  ScopedEnv env_for(const std::unique_ptr<testing::LocalServer>& s) {
    std::string origin = s->url("");
    return ScopedEnv{{"VELMORA_TEST_UPDATE_ORIGIN", origin},
                     {"VELMORA_TEST_UPDATE_PUBLIC_KEY", key.public_base64()},
                     {"VELMORA_TEST_INSTALL_DIR", install.string()}};
  }
};

TEST_F(PageUpdater, ChecksKeepingThePackageInTheCoreThenInstallsWithProgressEvents) {
  auto s = server();
  auto env = env_for(s);
  offer(s, key.sign(work / "pkg.tar.gz"));

  auto info = op("app.build_info");
  EXPECT_EQ(info["ok"]["channelUrl"], s->url("/velmora/channel.json"));
  EXPECT_EQ(info["ok"]["contactEmail"], build::kContactEmail);

  auto checked = op("updater.check");
  ASSERT_TRUE(checked.contains("ok")) << checked;
  const Json& h = checked["ok"];
  EXPECT_EQ(h["version"], "1.2.0");
  EXPECT_EQ(h["body"], "Signed.");
  ASSERT_TRUE(h["rid"].is_number_unsigned());
  // The page names the handle; what is downloaded and checked is the core's own copy.
  EXPECT_FALSE(h.contains("url") || h.contains("signature")) << h;
  EXPECT_EQ(h["rawJson"]["version"], "1.2.0");

  auto installed = op("updater.download_and_install", R"({"rid":)" + h["rid"].dump() + "}");
  EXPECT_EQ(installed, Json::parse(R"({"ok":null})"));
  EXPECT_EQ(testing::slurp(install / "velmora"), std::string(300000, 'n'));
  EXPECT_EQ(fs::status(install / "velmora").permissions(), fs::perms(0755));

  std::vector<std::string> kinds;
  uint64_t sum = 0;
  for (const auto& [event, payload] : shell.state().events) {
    if (event != kUpdaterEvent) continue;
    EXPECT_EQ(payload["rid"], h["rid"]);
    kinds.push_back(payload["event"]);
    if (payload["event"] == "Started") {
      EXPECT_EQ(payload["data"]["contentLength"], package.size());
    } else if (payload["event"] == "Progress") {
      sum += payload["data"]["chunkLength"].get<uint64_t>();
    }
  }
  // Room for Started, one Progress and Finished at the least. The chunk lengths add up to the size
  // of the compressed package, not to the 300000 bytes it unpacks to.
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "Started");
  EXPECT_EQ(kinds.back(), "Finished");
  EXPECT_EQ(sum, package.size());
}

TEST_F(PageUpdater, RefusesATamperedPackageAndUnknownHandles) {
  auto s = server();
  auto env = env_for(s);
  offer(s, key.sign(work / "pkg.tar.gz"));
  auto checked = op("updater.check");
  ASSERT_TRUE(checked.contains("ok")) << checked;
  {
    // One flipped bit, made after the check, leaves the length as it was, but the signature over
    // the original bytes no longer fits.
    std::lock_guard lock(mutex);
    package[package.size() / 2] ^= 1;
  }
  auto refused = op("updater.download_and_install", R"({"rid":)" + checked["ok"]["rid"].dump() + "}");
  ASSERT_TRUE(refused.contains("error")) << refused;
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("Update package refused: ")) << refused;
  EXPECT_EQ(testing::slurp(install / "velmora"), "old velmora");
  // The old program is the sole entry left: a refusal leaves no download or half-written file
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(install), fs::directory_iterator()), 1);

  // A well-formed handle that names nothing gets the advice to check again; the missing, zero,
  // negative or text ones below are refused as bad arguments.
  EXPECT_EQ(op("updater.download_and_install", R"({"rid":987654})")["error"],
            "This update is no longer available. Check for updates again.");
  for (const char* args : {"{}", R"({"rid":0})", R"({"rid":-1})", R"({"rid":"1"})"})
    EXPECT_TRUE(op("updater.download_and_install", args)["error"].get<std::string>().starts_with(
        "updater.download_and_install needs \"rid\""))
        << args;
}

TEST_F(PageUpdater, NothingNewerIsNull) {
  auto s = server();
  auto env = env_for(s);
  // Makes the running version equal to the offered 1.2.0. An equal version is no update, and the
  // check answers null, not an error.
  ScopedEnv version{{"VELMORA_TEST_APP_VERSION", "1.2.0"}};
  offer(s, key.sign(work / "pkg.tar.gz"));
  EXPECT_EQ(op("app.version"), Json::parse(R"({"ok":"1.2.0"})"));
  EXPECT_EQ(op("updater.check"), Json::parse(R"({"ok":null})"));
}

#endif

}  // namespace
}  // namespace velmora
