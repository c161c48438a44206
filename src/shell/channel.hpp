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

#include <functional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "models.hpp"

namespace velmora {

// "app.tray_host" answers null when the tray icon can be seen, else why not: the page says
// so, since closing the window then ends the application.
inline constexpr std::string_view kPageOperations[] = {
    "app.name",
    "app.version",
    "app.tray_host",
    "window.set_appearance",
    "window.set_background_color",
};

// Answers one page message; `reply` gets the answer text exactly once, possibly on
// another thread. Commands run on the command pool; shell operations run at once.
void handle_page_message(App& app, std::string_view message, std::function<void(std::string)> reply);

// The text of an event as the page receives it.
std::string event_message(std::string_view event, const nlohmann::json& payload);

}  // namespace velmora
