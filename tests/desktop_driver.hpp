// The page in the real window, driven through WebKitWebDriver.
#pragma once

#include "desktop_support.hpp"

namespace velmora::testing {

class DesktopDriver : public Desktop {
 protected:
  int port = 0;
  Child driver;
  std::string session;

  // Files the application should find when it starts.
  virtual void before_launch() {}
  // The program the driver starts, and the environment it starts it in.
  virtual std::string program() const { return VELMORA_EXE; }
  virtual std::map<std::string, std::string> program_env() const { return env(); }
  // Added to the environment the driver starts the application with.
  std::map<std::string, std::string> launch_env;

  void SetUp() override {
    Desktop::SetUp();
    if (HasFatalFailure()) return;
    before_launch();
    if (HasFatalFailure()) return;
    port = free_port();
    auto environment = program_env();
    environment.insert(launch_env.begin(), launch_env.end());
    driver = Child({"WebKitWebDriver", "--port=" + std::to_string(port)}, environment, root / "driver.log");
    ASSERT_TRUE(wait_until([&] { return http(port, "GET", "/status").has_value(); }, 20s)) << driver.output();
    start_session();
  }

  void start_session() {
    Json options = {{"binary", program()}, {"args", Json::array({"--automation"})}};
    Json caps = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
    auto created = http(port, "POST", "/session", caps);
    ASSERT_TRUE(created && created->status == 200) << (created ? created->body.dump() : "no answer") << "\n"
                                                    << driver.output();
    session = created->body["value"]["sessionId"].get<std::string>();
    http(port, "POST", "/session/" + session + "/timeouts", Json{{"script", 30000}});
  }

  void TearDown() override {
    if (!session.empty()) http(port, "DELETE", "/session/" + session);
    driver.stop();
    Desktop::TearDown();
  }

  // Runs `body` as an async script whose last argument is the callback; answers its value.
  Json script(const std::string& body) {
    auto r = http(port, "POST", "/session/" + session + "/execute/async", Json{{"script", body}, {"args", Json::array()}});
    if (!r) return "no answer from the driver";
    return r->body["value"];
  }

  // One page -> core call through the window's message handler; the answer parsed.
  Json call(const Json& message) {
    auto answer = script("const done = arguments[arguments.length - 1];"
                         "window.webkit.messageHandlers.velmora.postMessage(" +
                         Json(message.dump()).dump() + ").then(done, (e) => done('rejected: ' + e));");
    if (!answer.is_string()) return answer;
    return Json::parse(answer.get<std::string>(), nullptr, false);
  }

  Json eval(const std::string& expression) {
    return script("arguments[arguments.length - 1](" + expression + ");");
  }

  // The page as the web view draws it, through the driver (the X window of an automated
  // web view is not what it paints into).
  bool screenshot(const fs::path& file) {
    auto r = http(port, "GET", "/session/" + session + "/screenshot");
    if (!r || r->status != 200 || !r->body["value"].is_string()) return false;
    const std::string text = r->body["value"].get<std::string>();
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
      const char* at = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
      if (c == '=' || !at || !c) continue;
      bits = (bits << 6) | static_cast<unsigned>(at - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
      if ((count += 6) >= 8) bytes += static_cast<char>((bits >> (count -= 8)) & 0xff);
    }
    fs::create_directories(file.parent_path());
    write_file(file, bytes);
    return bytes.starts_with("\x89PNG");
  }

  // Clicks the element an XPath names; why not when it could not. The page's own click:
  // here an automated view gets no rendering updates (its requestAnimationFrame never
  // fires), so rows that skip rendering until they come into view are never hit-testable
  // for the driver's pointer.
  ::testing::AssertionResult click(const std::string& xpath) {
    auto found = http(port, "POST", "/session/" + session + "/element", Json{{"using", "xpath"}, {"value", xpath}});
    if (!found || found->status != 200 || !found->body["value"].is_object() || found->body["value"].empty())
      return ::testing::AssertionFailure() << "finding " << xpath << ": " << (found ? found->body.dump() : "no answer");
    auto clicked = http(port, "POST", "/session/" + session + "/execute/sync",
                        Json{{"script", "arguments[0].click(); return true;"}, {"args", Json::array({found->body["value"]})}});
    if (!clicked || clicked->status != 200 || clicked->body["value"] != true)
      return ::testing::AssertionFailure() << "clicking " << xpath << ": " << (clicked ? clicked->body.dump() : "no answer");
    return ::testing::AssertionSuccess();
  }
};

}  // namespace velmora::testing
