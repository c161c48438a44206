/*
 * Turns JSON text from the page into calls on the application, and results back into JSON text. A
 * message is first parsed and screened without side effects; then updater operations and commands
 * go to handlers that answer through a callback, while the other shell operations are carried out
 * on the spot. The remaining functions prepare text for the page: its first answers, the block
 * that embeds them in the HTML, and events.
 */
#include "page/channel.hpp"

#include <algorithm>

#include "base/pool.hpp"
#include "commands.hpp"
#include "programs/self_update.hpp"
#include "window_policy.hpp"

namespace velmora {

namespace {

std::string ok(const OrderedJson& value) {
  OrderedJson answer = OrderedJson::object();
  answer["ok"] = value;
  return dump_compact(answer);
}

std::string error(std::string text) {
  OrderedJson answer = OrderedJson::object();
  answer["error"] = std::move(text);
  return dump_compact(answer);
}

// Arguments may be any JSON value here, not just an object; find() on something else gives end(),
// so it ends in the same error as a missing key. The match is exact: "Dark" is refused.
std::expected<Appearance, std::string> appearance_arg(const Json& args) {
  auto it = args.find("appearance");
  if (it == args.end() || !it->is_string()) return std::unexpected("window.set_appearance needs \"appearance\"");
  auto v = it->get<std::string>();
  if (v == "light") return Appearance::Light;
  if (v == "dark") return Appearance::Dark;
  if (v == "system") return Appearance::System;
  return std::unexpected("unknown appearance \"" + v + "\"");
}

// Needs exactly three integers: [255, 128, 0] passes, while [256, 0, 0], [1.5, 0, 0] and [1, 2]
// are refused. The narrowing to eight bits below relies on this check.
std::expected<Rgb, std::string> color_arg(const Json& args) {
  auto it = args.find("rgb");
  bool fits = it != args.end() && it->is_array() && it->size() == 3 &&
              std::ranges::all_of(*it, [](const Json& c) {
                // Read at full width: a narrower read wraps 4294967296 round to 0.
                return c.is_number_integer() && c.get<std::int64_t>() >= 0 && c.get<std::int64_t>() <= 255;
              });
  if (!fits) return std::unexpected("window.set_background_color needs \"rgb\": [r, g, b] with values 0 to 255");
  return Rgb{(*it)[0].get<std::uint8_t>(), (*it)[1].get<std::uint8_t>(), (*it)[2].get<std::uint8_t>()};
}

// The parser stores whole numbers without a minus sign as unsigned, so -1, 1.0 and "1" all fail.
// Zero is refused because it is the value of a message that carries no id.
std::expected<uint64_t, std::string> rid_arg(const Json& args) {
  auto it = args.find("rid");
  if (it == args.end() || !it->is_number_unsigned() || it->get<uint64_t>() == 0)
    return std::unexpected("updater.download_and_install needs \"rid\": the id of a checked update");
  return it->get<uint64_t>();
}

// Takes a real JSON boolean; 0, 1 and "true" are refused instead of being converted.
std::expected<bool, std::string> flag_arg(const Json& args, const std::string& op, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::unexpected(op + " needs \"" + key + "\": true or false");
  return it->get<bool>();
}

// Expects a message that parse_page_message has accepted, with the updater operations already
// taken out. The last else has no name check and stands for window.set_background_color, so a new
// entry in kPageOperations needs its own branch here or it would set the colour.
std::string shell_operation(App& app, const PageMessage& m) {
  if (m.name == "app.name") return ok("Velmora");
  if (m.name == "app.version" || m.name == "app.build_info") {
    auto settings = update_settings(app);
    if (!settings) return error(settings.error());
    return ok(m.name == "app.version" ? OrderedJson(settings->version) : build_info_json(*settings));
  }
  if (m.name == "app.tray_host") {
    auto host = app.shell.tray_host();
    // An empty OrderedJson is null; a failure to show the tray icon is sent as a value under "ok",
    // since the question itself was answered.
    return ok(host ? OrderedJson() : OrderedJson(host.error()));
  }
  if (m.name == "window.set_appearance")
    app.shell.set_window_appearance(m.appearance);
  else if (m.name == "window.keep_alive")
    app.shell.keep_page_alive(m.keep);
  else if (m.name == "window.unsaved")
    app.state.page_unsaved.store(m.flag);
  else if (m.name == "window.end_answer")
    on_end_answer(app, m.flag);
  else if (m.name == "window.input_ready")
    app.shell.page_takes_input();
  else
    app.shell.set_background_color(m.color);
  // These operations have no result, so the page gets {"ok":null}.
  return ok(nullptr);
}

}  // namespace

std::expected<PageMessage, std::string> parse_page_message(std::string_view message) {
  auto parsed = parse_json(message);
  if (!parsed) return std::unexpected("malformed message: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected("malformed message");
  Json& m = *parsed;
  // A missing field and one of the wrong type both read as "". An absent kind is therefore
  // malformed, and an absent op is refused because "" is not in the list.
  auto field = [&m](const char* key) -> std::string {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  PageMessage result;
  std::string kind = field("kind");
  if (kind == "shell") result.kind = PageMessage::Kind::Shell;
  else if (kind != "invoke") return std::unexpected("malformed message");
  result.name = field(result.kind == PageMessage::Kind::Shell ? "op" : "command");
  auto args = m.find("args");
  result.args = args != m.end() ? std::move(*args) : Json::object();
  // Commands leave here with name and arguments unchecked; an unknown or empty command name is
  // left to the dispatcher.
  if (result.kind == PageMessage::Kind::Invoke) return result;

  // The name is checked before any argument is read, so the branches below deal with listed
  // operations only. An operation without a branch takes no arguments, and whatever was sent with
  // it is ignored.
  if (std::ranges::find(kPageOperations, result.name) == std::end(kPageOperations))
    return std::unexpected("operation " + result.name + " is not allowed");
  if (result.name == "window.set_appearance") {
    auto a = appearance_arg(result.args);
    if (!a) return std::unexpected(a.error());
    result.appearance = *a;
  } else if (result.name == "window.set_background_color") {
    auto c = color_arg(result.args);
    if (!c) return std::unexpected(c.error());
    result.color = *c;
  } else if (result.name == "updater.download_and_install") {
    auto rid = rid_arg(result.args);
    if (!rid) return std::unexpected(rid.error());
    result.rid = *rid;
  } else if (result.name == "window.keep_alive") {
    auto keep = flag_arg(result.args, result.name, "keep");
    if (!keep) return std::unexpected(keep.error());
    result.keep = *keep;
  } else if (result.name == "window.unsaved" || result.name == "window.end_answer") {
    auto flag = flag_arg(result.args, result.name, result.name == "window.unsaved" ? "unsaved" : "discard");
    if (!flag) return std::unexpected(flag.error());
    result.flag = *flag;
  }
  return result;
}

void handle_page_message(App& app, std::string_view message, std::function<void(std::string)> reply) {
  auto m = parse_page_message(message);
  if (!m) return reply(error(m.error()));
  // Holds its own copy of reply, because the updater and the command dispatcher may call it after
  // this function has returned.
  auto answer = [reply](std::expected<OrderedJson, std::string> r) { reply(r ? ok(*r) : error(r.error())); };
  // Both updater operations must be picked out before shell_operation, which has no branch for
  // them. The kind is tested too, so a command that happens to have this name still goes to the
  // dispatcher.
  if (m->name == "updater.check" && m->kind == PageMessage::Kind::Shell) return updater_check(app, answer);
  if (m->name == "updater.download_and_install" && m->kind == PageMessage::Kind::Shell)
    return updater_download_and_install(app, m->rid, answer);
  if (m->kind == PageMessage::Kind::Shell) return reply(shell_operation(app, *m));
  dispatch_async(app, std::move(m->name), std::move(m->args), answer);
}

void first_answers(App& app, std::function<void(std::string)> done) {
  // The job holds the application by reference, so the application must outlive it. The callback
  // is copied, which leaves it usable below when the pool does not take the job.
  bool started = command_pool().submit([&app, done] {
    OrderedJson answers = OrderedJson::object();
    for (const char* command : {"get_settings", "get_profiles"}) {
      // Each command gets its own "ok" or "error", so a failure of one does not cost the page the
      // other's answer.
      auto r = dispatch(app, command, Json::object());
      OrderedJson answer = OrderedJson::object();
      if (r) answer["ok"] = std::move(*r);
      else answer["error"] = r.error();
      answers[command] = std::move(answer);
    }
    done(dump_compact(answers));
  });
  // The page then asks as it always could.
  if (!started) done("{}");
}

std::string page_with_first_answers(std::string_view html, std::string_view answers) {
  auto head_end = html.find("</head>");
  if (head_end == std::string_view::npos) return std::string(html);
  std::string block = R"(<script type="application/json" id="velmora-first">)";
  for (size_t i = 0; i < answers.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    if (answers[i] == '<') {
      block += "\\u003c";
    } else if (answers.substr(i, 2) == "\xE2\x80" && i + 2 < answers.size() &&
               (answers[i + 2] == '\xA8' || answers[i + 2] == '\xA9')) {
      block += answers[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips two bytes and the loop's own step skips the third, so the whole three-byte character
      // is replaced by its escape.
      i += 2;
    } else {
      block += answers[i];
    }
  }
  block += "</script>";
  // The block goes in front of the first </head>, and the rest of the page follows unchanged from
  // that same position.
  std::string page(html.substr(0, head_end));
  page += block;
  page += html.substr(head_end);
  return page;
}

// The ordered object keeps "event" ahead of "payload" in the text. The payload is embedded as a
// JSON value, not as a string that the page would have to parse again.
std::string event_message(std::string_view event, const nlohmann::json& payload) {
  OrderedJson m = OrderedJson::object();
  m["event"] = event;
  m["payload"] = payload;
  return dump_compact(m);
}

}  // namespace velmora
