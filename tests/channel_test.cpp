/*
 * Sends JSON messages to handle_page_message and compares the JSON text that comes back, an object
 * with either "ok" or "error". A message names a shell operation or invokes a command; another
 * kind is refused. Answers arrive through a callback, so the fixture pumps the headless shell
 * until one is there, after which tests can look for effects in the shell's recorded state. The
 * later tests cover the first answers, which are gathered in one call and embedded in the page's
 * HTML as a block of JSON.
 */
#include "page/channel.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/json.hpp"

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
    // Works whether the callback runs during the call or later from the shell's loop. A promise
    // takes one value only, so a second answer would throw.
    std::promise<std::string> answer;
    auto future = answer.get_future();
    handle_page_message(app, message, [&](std::string text) { answer.set_value(std::move(text)); });
    // Waiting on the future without pumping would block an answer that needs the loop. The wait of
    // zero seconds only asks whether it is ready.
    shell.pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return future.get();
  }
  // Name and arguments are pasted in unescaped, so `args` must itself be JSON and `name` must hold
  // no quotes.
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
  // The last three names, an empty one, one in capitals and one with a trailing space, show that
  // names are matched exactly, without trimming or folding case.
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
  // The brackets are balanced, a million each way, so the text is valid JSON and depth is the only
  // reason to refuse it.
  EXPECT_EQ(send(deep), R"({"error":"malformed message: nesting deeper than 128 levels"})");
  EXPECT_EQ(send("[1,2]"), R"({"error":"malformed message"})");
  EXPECT_EQ(send(R"({"kind":"other"})"), R"({"error":"malformed message"})");
  EXPECT_EQ(op("window.set_appearance", R"({"appearance":"sepia"})"), R"({"error":"unknown appearance \"sepia\""})");
  // Numbers that only wrap into the range are out of it too.
  for (const char* rgb : {"[0,0,256]", "[4294967296,0,0]", "[0,18446744073709551615,0]", "[0,0,-4294967296]"})
    EXPECT_EQ(op("window.set_background_color", std::string(R"({"rgb":)") + rgb + "}"),
              R"({"error":"window.set_background_color needs \"rgb\": [r, g, b] with values 0 to 255"})")
        << rgb;
  // A value that had been cut to 32 bits would show here: 4294967296 is 2 to the power of 32 and
  // would turn into 0.
  EXPECT_EQ(shell.state().background, std::nullopt);
  // A missing key, a number, a string and null are all refused; there is no conversion to a
  // boolean.
  for (const char* args : {"{}", R"({"keep":1})", R"({"keep":"true"})", R"({"keep":null})"})
    EXPECT_EQ(op("window.keep_alive", args), R"({"error":"window.keep_alive needs \"keep\": true or false"})") << args;
  EXPECT_EQ(op("window.unsaved", R"({"unsaved":1})"), R"({"error":"window.unsaved needs \"unsaved\": true or false"})");
  // The value is a proper boolean but under the wrong key.
  EXPECT_EQ(op("window.end_answer", R"({"keep":true})"), R"({"error":"window.end_answer needs \"discard\": true or false"})");
  EXPECT_FALSE(state.page_unsaved);
}

TEST_F(Channel, CommandsAnswerWithTheirResultOrTheirMessage) {
  EXPECT_EQ(send(R"({"kind":"invoke","command":"get_profiles","args":{}})"), R"({"ok":[]})");
  EXPECT_EQ(send(R"({"kind":"invoke","command":"delete_everything","args":{}})"),
            R"({"error":"unknown command delete_everything"})");
}

TEST_F(Channel, FirstAnswersAreWhatThePageWouldHaveBeenAnswered) {
  // Nothing pumps the shell here, so the answer must not depend on its loop, or get() would wait
  // forever.
  auto first = [&] {
    std::promise<std::string> answers;
    auto future = answers.get_future();
    first_answers(app, [&](std::string text) { answers.set_value(std::move(text)); });
    return Json::parse(future.get());
  };
  write_file(data_dir() / "profiles.json", R"([{"id":"w","name":"Work","email":"w@example.com"}])");
  auto answers = first();
  // Both sides are parsed first, so spacing and the order of keys do not matter. Each entry
  // carries the same "ok" or "error" wrapper as a single answer.
  EXPECT_EQ(answers["get_profiles"], Json::parse(send(R"({"kind":"invoke","command":"get_profiles","args":{}})")));
  EXPECT_EQ(answers["get_settings"], Json::parse(send(R"({"kind":"invoke","command":"get_settings","args":{}})")));
  EXPECT_EQ(answers["get_profiles"]["ok"][0]["name"], "Work");

  // A list that cannot be read is that command's error; the settings still come.
  write_file(data_dir() / "profiles.json", R"([{"id": )");
  // The file now stops in the middle of an object. Asking again must read it afresh for the error
  // to appear.
  answers = first();
  EXPECT_TRUE(answers["get_profiles"].contains("error")) << answers.dump();
  EXPECT_TRUE(answers["get_settings"].contains("ok")) << answers.dump();
}

TEST(FirstAnswersInThePage, AreInertDataWhateverTheProfilesSay) {
  const std::string html = "<html><head><title>V</title></head><body><script src=a.js></script></body></html>";
  // Texts that would end the block, open a comment in it, or end a line inside a script.
  for (const std::string name : {"</script><script>alert(1)</script>", "<!--", "</SCRIPT >", "a\u2028b\u2029c",
                                 "</head>", "plain"}) {
    OrderedJson answers = OrderedJson::object();
    answers["get_profiles"]["ok"] = OrderedJson::array({OrderedJson{{"name", name}}});
    const std::string text = dump_compact(answers);
    const std::string page = page_with_first_answers(html, text);

    const std::string open = R"(<script type="application/json" id="velmora-first">)";
    auto start = page.find(open);
    ASSERT_NE(start, std::string::npos) << name;
    start += open.size();
    // An HTML parser also ends the block at the first closing tag. If a name brought in its own,
    // the block would be cut short here and the comparisons below would fail.
    auto end = page.find("</script>", start);
    ASSERT_NE(end, std::string::npos) << name;
    const std::string block = page.substr(start, end - start);
    // Without any '<' the block can neither be closed early nor open a comment. JSON allows the
    // character to be written as an escape, so the parsed value stays the same.
    EXPECT_EQ(block.find('<'), std::string::npos) << name;
    EXPECT_EQ(block.find("\u2028"), std::string::npos) << name;
    EXPECT_EQ(block.find("\u2029"), std::string::npos) << name;
    // Read back, it is the same record; the page around it is untouched.
    EXPECT_EQ(Json::parse(block), Json::parse(text)) << name;
    EXPECT_EQ(page.substr(0, page.find(open)), "<html><head><title>V</title>") << name;
    // 9 is the length of "</script>". The block sits directly before the closing head tag of the
    // page, even when a name contains that tag itself.
    EXPECT_EQ(page.substr(end + 9), "</head><body><script src=a.js></script></body></html>") << name;
  }
  // With no head to put the block in, the page comes back unchanged.
  EXPECT_EQ(page_with_first_answers("<p>no head</p>", "{}"), "<p>no head</p>");
}

}  // namespace
}  // namespace velmora
