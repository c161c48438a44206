// The self-updater in the real window: a copy of the program, told to use an update server
// on this machine, is offered a signed package, installs it over itself and restarts into
// it; a tampered package is refused and the program keeps running.
// Before the X11 headers that desktop_driver.hpp brings: their macros would rewrite httplib's names.
#include "update_support.hpp"
//
#include "desktop_driver.hpp"

namespace velmora::testing {
namespace {

class DesktopUpdate : public DesktopDriver {
 protected:
  fs::path app;
  SigningKey key;
  std::string package;
  std::unique_ptr<LocalServer> server;
  std::string origin;
  bool tamper = false;

  // The new version: the same window, reporting 1.2.0, and saying that it ran.
  std::string new_launcher() const {
    return "#!/bin/sh\n"
           "echo started >> '" + (root / "new-version-ran").string() + "'\n"
           "VELMORA_TEST_APP_VERSION=1.2.0 exec \"$(dirname \"$0\")/velmora-desktop\" \"$@\"\n";
  }

  void before_launch() override {
    app = root / "app";
    fs::create_directories(app);
    fs::path built = fs::path(VELMORA_EXE).parent_path();
    for (const char* name : {"velmora", "velmora-desktop", "velmora-devserver", "velmora-webview.so"})
      fs::copy_file(built / name, app / name);
    fs::path work = root / "release";
    fs::create_directories(work);
    key = SigningKey::generate(work, "release");
    write_file(work / "velmora", new_launcher());
    fs::permissions(work / "velmora", fs::perms(0755));
    make_tarball(work / "pkg.tar.gz", work, {"velmora"});
    package = read_file(work / "pkg.tar.gz");
    std::string signature = key.sign(work / "pkg.tar.gz");
    if (tamper) package[package.size() / 2] ^= 1;

    server = std::make_unique<LocalServer>([this, signature](httplib::Server& s) {
      s.Get("/velmora/channel.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"1.2.0","notes":"Signed by the release key."})", "application/json");
      });
      s.Get("/velmora/latest.json", [this, signature](const httplib::Request&, httplib::Response& res) {
        Json m = {{"version", "1.2.0"},
                  {"notes", "Signed by the release key."},
                  {"platforms", {{"linux-x86_64", {{"url", origin + "/pkg.tar.gz"}, {"signature", base64(signature)}}}}}};
        res.set_content(m.dump(), "application/json");
      });
      s.Get("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/gzip");
      });
    });
    // "localhost": the only plain-http host the channel command accepts.
    std::string url = server->url("");
    origin = "http://localhost:" + url.substr(url.rfind(':') + 1);
  }

  std::string program() const override { return (app / "velmora").string(); }
  std::map<std::string, std::string> program_env() const override {
    auto e = env();
    e["VELMORA_TEST_UPDATE_ORIGIN"] = origin;
    e["VELMORA_TEST_UPDATE_PUBLIC_KEY"] = key.public_base64();
    return e;
  }

  void TearDown() override {
    DesktopDriver::TearDown();
    server.reset();
  }

  // The update dialog the first check opens, and its "Update now" pressed.
  void update_now() {
    ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.update-modal')") == true; }, 30s));
    EXPECT_EQ(eval("document.querySelector('.update-versions').textContent"), "1.1.1 → 1.2.0");
    EXPECT_EQ(eval("document.querySelector('.update-notes-text').textContent"), "Signed by the release key.");
    ASSERT_TRUE(click("//div[@role='dialog']//button[text()='Update now']"));
  }
};

TEST_F(DesktopUpdate, InstallsASignedPackageAndRestartsIntoIt) {
  auto before = wait_window("Velmora");
  ASSERT_TRUE(before);
  auto pid = window_pid(*before);
  ASSERT_TRUE(pid);
  update_now();
  // The page's restart replaces the process: the window goes, the new version's comes.
  EXPECT_TRUE(wait_until([&] { return fs::exists(root / "new-version-ran"); }, 30s));
  EXPECT_EQ(read_file(app / "velmora"), new_launcher());
  EXPECT_EQ(fs::status(app / "velmora").permissions(), fs::status(VELMORA_EXE).permissions());
  auto after = wait_window("Velmora", 30s);
  ASSERT_TRUE(after);
  EXPECT_EQ(window_pid(*after), pid);
  for (const auto& e : fs::directory_iterator(app))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();

  // The restarted program under a new session: its about dialog names the new version.
  http(port, "DELETE", "/session/" + session);
  ::kill(static_cast<pid_t>(*pid), SIGTERM);
  ASSERT_TRUE(wait_until([&] { return !shown(); }, 20s));
  start_session();
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app[data-ready]')") == true; }, 30s));
  ASSERT_TRUE(click("//button[text()='About']"));
  const std::string version = "document.querySelector('.about-version')?.textContent ?? ''";
  EXPECT_TRUE(wait_until([&] { return eval(version) == "1.2.0"; }, 10s)) << eval(version);
  std::this_thread::sleep_for(500ms);  // the box's rise
  EXPECT_TRUE(screenshot(fs::path(VELMORA_SCREENSHOT_DIR) / "desktop-about-after-update.png"));
}

class DesktopTamperedUpdate : public DesktopUpdate {
 protected:
  void before_launch() override {
    tamper = true;
    DesktopUpdate::before_launch();
  }
};

TEST_F(DesktopTamperedUpdate, RefusesItAndKeepsRunning) {
  auto before = wait_window("Velmora");
  ASSERT_TRUE(before);
  update_now();
  const std::string error = "document.querySelector('.update-error')?.textContent ?? ''";
  ASSERT_TRUE(wait_until([&] { return eval(error) != ""; }, 30s));
  EXPECT_TRUE(eval(error).get<std::string>().starts_with("Update package refused: ")) << eval(error);
  EXPECT_EQ(read_file(app / "velmora"), read_file(VELMORA_EXE));
  EXPECT_FALSE(fs::exists(root / "new-version-ran"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(app)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"velmora", "velmora-desktop", "velmora-devserver", "velmora-webview.so"}));
  EXPECT_TRUE(shown());
  EXPECT_EQ(eval("document.querySelector('.about-version') === null && !!document.querySelector('.update-modal')"), true);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(screenshot(fs::path(VELMORA_SCREENSHOT_DIR) / "desktop-update-refused.png"));
}

}  // namespace
}  // namespace velmora::testing
