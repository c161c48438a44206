// The start-up hook: runs once on the main thread when the event loop is ready. No step
// stops the start; each failure is a line on standard error.
#pragma once

#include <span>
#include <string>

#include "app.hpp"

namespace velmora {

// `args` are the process's command-line arguments, the program path included.
void startup(App& app, std::span<const std::string> args);

}  // namespace velmora
