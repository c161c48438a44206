/*
 * Parses the arguments of the two headless commands into a HeadlessRequest, or returns the error
 * text for the caller to report. Options come first, then the target and, for invoke, an optional
 * JSON object.
 */
#include "command_line.hpp"

#include <string_view>

namespace velmora {

const char* const kHeadlessUsage =
    "usage: velmora invoke [OPTIONS] COMMAND [ARGS_JSON]\n"
    "       velmora tray-click [OPTIONS] ITEM_ID\n"
    "options: --startup  --dialog PATH  --dialog-cancel  --trace\n";

std::expected<HeadlessRequest, std::string> parse_headless_request(bool tray_click, std::span<char* const> rest,
                                                                   std::vector<std::string> all_args) {
  HeadlessRequest request{.tray_click = tray_click, .all_args = std::move(all_args)};
  std::vector<std::string> positional;
  for (size_t i = 0; i < rest.size(); ++i) {
    std::string_view a = rest[i];
    // After the first positional nothing is read as an option: in `--trace CMD --startup`, the
    // last word is taken as ARGS_JSON and rejected.
    if (!positional.empty()) {
      positional.emplace_back(a);
    } else if (a == "--startup") {
      request.startup = true;
    } else if (a == "--trace") {
      request.trace = true;
    } else if (a == "--dialog-cancel") {
      // Answers keep their command-line order, and nullopt stands for a cancel: `--dialog a
      // --dialog-cancel` gives a path, then nullopt.
      request.dialogs.emplace_back(std::nullopt);
    } else if (a == "--dialog") {
      // The next word is taken as the path whatever it looks like, even with leading dashes.
      if (++i == rest.size()) return std::unexpected("--dialog needs a PATH");
      request.dialogs.emplace_back(std::filesystem::path(rest[i]));
    } else if (a.starts_with("--")) {
      return std::unexpected("unknown option " + std::string(a));
    } else {
      positional.emplace_back(a);
    }
  }
  size_t max_positional = tray_click ? 1 : 2;
  if (positional.empty() || positional.size() > max_positional)
    return std::unexpected(tray_click ? "expected one ITEM_ID" : "expected COMMAND [ARGS_JSON]");
  request.target = positional[0];
  // Only invoke gets here, as tray-click allows one positional. Valid JSON such as `[1]` is still
  // refused.
  if (positional.size() == 2) {
    auto json = parse_json(positional[1]);
    if (!json || !json->is_object()) return std::unexpected("ARGS_JSON must be a JSON object");
    request.args = std::move(*json);
  }
  return request;
}

}  // namespace velmora
