#include "base/json.hpp"

#include <optional>
#include <set>
#include <vector>

namespace velmora {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; users need the rest.
std::string reader_message(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

std::string_view json_type_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

std::string json_type_error(std::string_view key, std::string_view expected, const Json& got) {
  return "invalid type for key \"" + std::string(key) + "\": expected " + std::string(expected) +
         ", found " + std::string(json_type_word(got));
}

namespace {

// Nothing the program reads nests anywhere near this deep. Deeper documents are refused
// while parsing, before any deep value exists: copying or printing one recurses once per
// level and would run out of stack.
constexpr int kMaxJsonDepth = 128;

std::string too_deep() { return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

bool opens_value(Json::parse_event_t event) {
  return event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  // The stock reader keeps the last of two equal keys; a record must not be read that way,
  // so the keys of every open object are tracked while parsing.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  bool deep = false;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (opens_value(event) && depth >= kMaxJsonDepth) {
      deep = true;
      return false;  // not kept: nothing deep is ever built
    }
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!duplicate && !open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second)
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch);
    if (deep) return std::unexpected(too_deep());
    if (duplicate) return std::unexpected("duplicate key \"" + *duplicate + "\"");
    return value;
  } catch (const Json::exception& e) {
    if (deep) return std::unexpected(too_deep());
    return std::unexpected(reader_message(e));
  }
}

std::expected<Json, std::string> parse_generic_json(std::string_view text) {
  bool deep = false;
  auto watch = [&](int depth, Json::parse_event_t event, Json&) {
    if (opens_value(event) && depth >= kMaxJsonDepth) deep = true;
    return !deep;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch);
    if (deep) return std::unexpected(too_deep());
    return value;
  } catch (const Json::exception& e) {
    if (deep) return std::unexpected(too_deep());
    return std::unexpected(reader_message(e));
  }
}

std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string dump_pretty(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmora
