// The page <-> core channel, shared by the desktop window and the development server.
//
// Page -> core: one JSON object per call
//   {"kind":"invoke","command":"<name>","args":{...}}   one of the fourteen commands
//   {"kind":"shell","op":"<operation>","args":{...}}    an allowed shell operation
// Core -> page, the answer: {"ok":<value>} or {"error":"<text>"}.
// Core -> page, events: {"event":"<name>","payload":<value>}.
//
// The page is outside input: only the operations listed in `kPageOperations` are served,
// everything else (hiding or closing the window, say) is refused.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "models.hpp"

namespace velmora {

// "window.keep_alive" {"keep": true|false}: the page holds an unsaved draft, so the window
// keeps its page while hidden.
// "window.unsaved" {"unsaved": true|false}: whether the page holds changes nobody has saved;
// then closing or quitting asks the page first ("end-requested"), and it answers with
// "window.end_answer" {"discard": true|false}. Only an end that was asked about is carried
// out, so the page cannot end the application by itself.
// "window.input_ready": the quick switcher can take keys; the window hands over what was
// typed while it was on its way.
// "app.tray_host" answers null when the tray icon can be seen, else why not: the page says
// so, since closing the window then ends the application. "app.build_info" gives the
// version, the update channel's address and the about dialog's fields; the updater
// operations run on a worker and keep the update handle in the core (the page names it by
// its "rid").
inline constexpr std::string_view kPageOperations[] = {
    "app.name",
    "app.version",
    "app.tray_host",
    "app.build_info",
    "updater.check",
    "updater.download_and_install",
    "window.set_appearance",
    "window.set_background_color",
    "window.keep_alive",
    "window.unsaved",
    "window.end_answer",
    "window.input_ready",
};

// One page message, read and screened but not acted on.
struct PageMessage {
  enum class Kind { Invoke, Shell };
  Kind kind = Kind::Invoke;
  std::string name;  // the command, or the shell operation
  Json args;         // as sent; a command's own arguments are read by the dispatcher
  // What a shell operation asks for, read from its arguments.
  Appearance appearance = Appearance::System;  // window.set_appearance
  Rgb color{};                                 // window.set_background_color
  uint64_t rid = 0;                            // updater.download_and_install
  bool keep = false;                           // window.keep_alive
  bool flag = false;                           // window.unsaved, window.end_answer
};

// Pure: refuses a malformed message, a shell operation outside the allow-list and one with
// bad arguments, with the text the page is answered.
std::expected<PageMessage, std::string> parse_page_message(std::string_view message);

// Answers one page message; `reply` gets the answer text exactly once, possibly on
// another thread. Commands run on the command pool; shell operations run at once.
void handle_page_message(App& app, std::string_view message, std::function<void(std::string)> reply);

// The page's first questions, answered while the page itself is served, so that its list
// is drawn without a round trip to the core: {"get_settings":{"ok":…},"get_profiles":{"ok":…}}
// (or {"error":…} for one that failed). `done` gets the text once, on a worker thread.
void first_answers(App& app, std::function<void(std::string)> done);

// Pure: the page with `answers` (JSON text) written into it as inert data, a
// <script type="application/json" id="velmora-first"> block before </head>. Every "<" and
// U+2028/2029 in it is escaped, so no text of a profile can end the block or the script.
// A page without </head> is given back as it is.
std::string page_with_first_answers(std::string_view html, std::string_view answers);

// The text of an event as the page receives it.
std::string event_message(std::string_view event, const nlohmann::json& payload);

}  // namespace velmora
