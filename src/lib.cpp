#include "lib.hpp"

#include <cstring>
#include <iostream>
#include <span>

namespace velmora {

namespace {

int usage_error(const std::string& message) {
  std::cerr << "velmora: " << message << "\n" << kHeadlessUsage;
  return 2;
}

int unavailable(const char* what) {
  std::cerr << "velmora: this program was built without " << what << "\n";
  return 1;
}

}  // namespace

int run(int argc, char** argv, const FrontEnds& front_ends) {
  std::span<char* const> all(argv, static_cast<size_t>(argc));
  std::string_view verb = argc >= 2 ? argv[1] : "";
  if (verb == "invoke" || verb == "tray-click") {
    auto request = parse_headless_request(verb == "tray-click", all.subspan(2),
                                          std::vector<std::string>(all.begin(), all.end()));
    if (!request) return usage_error(request.error());
    if (!front_ends.headless) return unavailable("its headless front end");
    return front_ends.headless(*request);
  }
  if (verb == "--dev-server") {
    if (!front_ends.dev_server) return unavailable("the development server");
    return front_ends.dev_server(argc, argv);
  }
  if (!front_ends.desktop) return unavailable("the desktop window; use `velmora invoke`");
  return front_ends.desktop(argc, argv);
}

}  // namespace velmora
