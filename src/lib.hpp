// The process entry, the application handle and the command dispatcher.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "git.hpp"
#include "models.hpp"
#include "shell/shell.hpp"

namespace velmora {

// The application handle that commands, the tray and start-up receive.
struct App {
  Shell& shell;
  AppState& state;
};

// Runs one command by name with its JSON record of named arguments. Refuses unknown
// commands and missing or malformed arguments before the command runs.
std::expected<OrderedJson, std::string> dispatch(App& app, std::string_view command, const Json& args);

// The same, as its own task on the command pool; `done` is called there.
void dispatch_async(App& app, std::string command, Json args,
                    std::function<void(std::expected<OrderedJson, std::string>)> done);

// The start-up hook: runs once on the main thread when the event loop is ready.
// `args` are the process's command-line arguments, the program path included.
void startup(App& app, std::span<const std::string> args);

int run(int argc, char** argv);

}  // namespace velmora
