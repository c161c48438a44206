#include "page/channel.hpp"

#include <gtest/gtest.h>

#include <future>

#include "headless/shell.hpp"
#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;

class Channel : public TempHome {
 protected:
  HeadlessShell shell;
  AppState state;
  App app{shell, state};

  // One page message, answered the way the window answers it.
  std::string send(const std::string& message) {
    std::promise<std::string> answer;
    auto future = answer.get_future();
    handle_page_message(app, message, [&](std::string text) { answer.set_value(std::move(text)); });
    shell.pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }
  std::string op(const std::string& name, const std::string& args = "{}") {
    return send(R"({"kind":"shell","op":")" + name + R"(","args":)" + args + "}");
  }
};

TEST_F(Channel, ServesOnlyTheOperationsThePageMayCall) {
  EXPECT_EQ(op("app.name"), R"({"ok":"Velmora"})");
  EXPECT_EQ(op("app.version"), R"({"ok":")" VELMORA_VERSION R"("})");
  EXPECT_EQ(op("window.set_appearance", R"({"appearance":"dark"})"), R"({"ok":null})");
  EXPECT_EQ(shell.state().window_appearance, Appearance::Dark);
  EXPECT_EQ(op("window.set_background_color", R"({"rgb":[14,17,23]})"), R"({"ok":null})");
  EXPECT_EQ(shell.state().background, (Rgb{14, 17, 23}));
  EXPECT_EQ(op("window.keep_alive", R"({"keep":true})"), R"({"ok":null})");
  EXPECT_TRUE(shell.state().page_kept_alive);
  EXPECT_EQ(op("window.keep_alive", R"({"keep":false})"), R"({"ok":null})");
  EXPECT_FALSE(shell.state().page_kept_alive);

  // Showing, hiding, closing, quitting, the tray and anything unheard of go through the
  // core or nowhere: the page may not move the window or end the process itself.
  auto before = shell.state();
  for (const char* refused : {"window.hide", "window.show", "window.close", "window.set_focus", "window.set_size",
                              "app.exit", "process.exit", "process.restart", "tray.create", "shell.open",
                              "fs.read_file", "", "APP.NAME", "app.name "})
    EXPECT_EQ(op(refused), R"({"error":"operation )" + std::string(refused) + R"( is not allowed"})") << refused;
  auto after = shell.state();
  EXPECT_EQ(after.window_visible, before.window_visible);
  EXPECT_FALSE(after.exit_code);
  EXPECT_FALSE(after.restart_requested);
  EXPECT_FALSE(after.tray_exists);
}

TEST_F(Channel, MalformedMessagesAndArgumentsAreRefused) {
  EXPECT_TRUE(send("not json").starts_with(R"({"error":"malformed message: parse error)")) << send("not json");
  // Deep arguments are refused while reading: copying them would exhaust the stack.
  std::string deep = R"({"kind":"invoke","command":"save_profiles","args":{"profiles":)" +
                     std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}}";
  EXPECT_EQ(send(deep), R"({"error":"malformed message: nesting deeper than 128 levels"})");
  EXPECT_EQ(send("[1,2]"), R"({"error":"malformed message"})");
  EXPECT_EQ(send(R"({"kind":"other"})"), R"({"error":"malformed message"})");
  EXPECT_EQ(op("window.set_appearance", R"({"appearance":"sepia"})"), R"({"error":"unknown appearance \"sepia\""})");
  // Numbers that only wrap into the range are out of it too.
  for (const char* rgb : {"[0,0,256]", "[4294967296,0,0]", "[0,18446744073709551615,0]", "[0,0,-4294967296]"})
    EXPECT_EQ(op("window.set_background_color", std::string(R"({"rgb":)") + rgb + "}"),
              R"({"error":"window.set_background_color needs \"rgb\": [r, g, b] with values 0 to 255"})")
        << rgb;
  EXPECT_EQ(shell.state().background, std::nullopt);
  for (const char* args : {"{}", R"({"keep":1})", R"({"keep":"true"})", R"({"keep":null})"})
    EXPECT_EQ(op("window.keep_alive", args), R"({"error":"window.keep_alive needs \"keep\": true or false"})") << args;
  EXPECT_EQ(op("window.unsaved", R"({"unsaved":1})"), R"({"error":"window.unsaved needs \"unsaved\": true or false"})");
  EXPECT_EQ(op("window.end_answer", R"({"keep":true})"), R"({"error":"window.end_answer needs \"discard\": true or false"})");
  EXPECT_FALSE(state.page_unsaved);
}

TEST_F(Channel, CommandsAnswerWithTheirResultOrTheirMessage) {
  EXPECT_EQ(send(R"({"kind":"invoke","command":"get_profiles","args":{}})"), R"({"ok":[]})");
  EXPECT_EQ(send(R"({"kind":"invoke","command":"delete_everything","args":{}})"),
            R"({"error":"unknown command delete_everything"})");
}

}  // namespace
}  // namespace velmora
