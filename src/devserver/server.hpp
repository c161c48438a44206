// The development server: the page in an ordinary browser, talking to the real core
// through HTTP instead of the desktop window. `velmora --dev-server [--port N]
// [--test-controls]` listens on 127.0.0.1 only and prints one line with the page's
// address, which carries a token that is new for every run.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

struct DevServerOptions {
  int port = 0;  // 0: any free port
  bool test_controls = false;
};

// `args` are the arguments after "--dev-server".
std::expected<DevServerOptions, std::string> parse_dev_server_args(std::span<const std::string> args);

// A page on another site must not drive the core, nor a name that merely resolves here
// (DNS rebinding): only these exact hosts and origins are served.
bool dev_host_allowed(std::string_view host, int port);
// An absent Origin (empty) is allowed: same-origin GETs carry none.
bool dev_origin_allowed(std::string_view origin, int port);

// 128 random bits as 32 lower-case hex digits.
std::string new_dev_token();

// Blocks until SIGINT or SIGTERM.
int run_dev_server(int argc, char** argv);

}  // namespace velmora
