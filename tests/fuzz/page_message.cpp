// Messages from the page: read and screened as the channel does before it acts, then the
// argument records of the commands that take one, read as the commands read them. Nothing
// is run.
#include <algorithm>

#include "fuzz.hpp"
#include "models.hpp"
#include "settings.hpp"
#include "page/channel.hpp"

using namespace velmora;

namespace {

void read_command_args(const Json& args) {
  if (!args.is_object()) return;
  if (auto it = args.find("profiles"); it != args.end()) (void)profiles_from_json(*it);
  if (auto it = args.find("profile"); it != args.end()) (void)update_input_from_json(*it);
  if (auto it = args.find("settings"); it != args.end()) (void)settings_from_json(*it);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = parse_page_message(fuzz::as_text(data, size));
  if (!message) {
    FUZZ_CHECK(!message.error().empty());
    return 0;
  }
  if (message->kind == PageMessage::Kind::Invoke) {
    read_command_args(message->args);
    return 0;
  }
  FUZZ_CHECK(std::ranges::find(kPageOperations, message->name) != std::end(kPageOperations));
  if (message->name == "window.set_background_color") {
    // The colour taken is exactly the one sent.
    const Json& rgb = message->args.at("rgb");
    const Rgb& c = message->color;
    FUZZ_CHECK(rgb[0] == c.r && rgb[1] == c.g && rgb[2] == c.b);
  }
  return 0;
}
