// JSON as every part of the program reads and writes it: strict parsing (no key twice, no
// runaway nesting), the reader's messages without the library's prefixes, and the two
// printed forms.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora {

using Json = nlohmann::json;                // generic value: object keys sorted by byte
using OrderedJson = nlohmann::ordered_json; // keeps the order in which keys were written

// Parses JSON text strictly: a key given twice in one object is an error, as is anything
// that is not one complete JSON value. The message is the reader's description.
std::expected<Json, std::string> parse_json(std::string_view text);
// A generic document, as the export and update-channel readers take it: a repeated key
// keeps its last value.
std::expected<Json, std::string> parse_generic_json(std::string_view text);

// The reader's description of a value of the wrong JSON type: 'invalid type for key "k":
// expected a boolean, found a string'.
std::string json_type_error(std::string_view key, std::string_view expected, const Json& found);
std::string_view json_type_word(const Json& value);

// Compact text for the command channel; pretty text (two-space indent, no final line
// break) for files. Invalid UTF-8 can't occur in parsed input but is replaced, not thrown.
std::string dump_compact(const OrderedJson& value);
std::string dump_pretty(const OrderedJson& value);
std::string dump_pretty(const Json& value);

}  // namespace velmora
