/*
 * Turns the page's JSON text into calls on the core, and results and events back into JSON text.
 * The message's kind picks the route: shell operations are answered before handle_page_message
 * returns, while commands go to dispatch_async and are answered from its callback. Refused
 * messages and failed calls are answered with an error object through the same reply. No state is
 * kept between messages.
 */
#include "shell/channel.hpp"

#include <algorithm>

#include "commands.hpp"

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

std::expected<Appearance, std::string> appearance_arg(const Json& args) {
  auto it = args.find("appearance");
  if (it == args.end() || !it->is_string()) return std::unexpected("window.set_appearance needs \"appearance\"");
  auto v = it->get<std::string>();
  if (v == "light") return Appearance::Light;
  if (v == "dark") return Appearance::Dark;
  if (v == "system") return Appearance::System;
  return std::unexpected("unknown appearance \"" + v + "\"");
}

std::expected<Rgb, std::string> color_arg(const Json& args) {
  auto it = args.find("rgb");
  // The order matters: the key must be found before the iterator is dereferenced, and an element
  // must be an integer before its range is read. [238, 241, 244] passes; [256, 0, 0], [1.0, 0, 0]
  // and a two-element array are refused.
  bool fits = it != args.end() && it->is_array() && it->size() == 3 &&
              std::ranges::all_of(*it, [](const Json& c) { return c.is_number_integer() && c.get<int>() >= 0 && c.get<int>() <= 255; });
  if (!fits) return std::unexpected("window.set_background_color needs \"rgb\": [r, g, b] with values 0 to 255");
  return Rgb{(*it)[0].get<std::uint8_t>(), (*it)[1].get<std::uint8_t>(), (*it)[2].get<std::uint8_t>()};
}

std::string shell_operation(App& app, const std::string& op, const Json& args) {
  if (std::ranges::find(kPageOperations, op) == std::end(kPageOperations))
    return error("operation " + op + " is not allowed");
  if (op == "app.name") return ok("Velmora");
  if (op == "app.version") return ok(app.shell.app_version());
  if (op == "app.tray_host") {
    auto host = app.shell.tray_host();
    // A tray that cannot be seen is still a successful answer: the reason travels under "ok", not
    // "error".
    return ok(host ? OrderedJson() : OrderedJson(host.error()));
  }
  if (op == "window.set_appearance") {
    auto a = appearance_arg(args);
    if (!a) return error(a.error());
    app.shell.set_window_appearance(*a);
    return ok(nullptr);
  }
  // Only window.set_background_color gets this far, because the list check refused unknown names.
  // A name added to kPageOperations without its own branch would run this colour code.
  auto c = color_arg(args);
  if (!c) return error(c.error());
  app.shell.set_background_color(*c);
  return ok(nullptr);
}

}  // namespace

void handle_page_message(App& app, std::string_view message, std::function<void(std::string)> reply) {
  auto parsed = parse_json(message);
  if (!parsed) return reply(error("malformed message: " + parsed.error()));
  if (!parsed->is_object()) return reply(error("malformed message"));
  const Json& m = *parsed;
  auto field = [&m](const char* key) -> std::string {
    auto it = m.find(key);
    return it != m.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // m is const, and operator[] on a const object needs the key to exist, hence the contains test.
  Json args = m.contains("args") ? m["args"] : Json::object();
  std::string kind = field("kind");
  if (kind == "shell") return reply(shell_operation(app, field("op"), args));
  if (kind != "invoke") return reply(error("malformed message"));
  dispatch_async(app, field("command"), std::move(args), [reply](std::expected<OrderedJson, std::string> r) {
    reply(r ? ok(*r) : error(r.error()));
  });
}

std::string event_message(std::string_view event, const nlohmann::json& payload) {
  OrderedJson m = OrderedJson::object();
  m["event"] = event;
  m["payload"] = payload;
  return dump_compact(m);
}

}  // namespace velmora
