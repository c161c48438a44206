// UTF-8 text as the core handles it: checking, lossy conversion, Unicode white space,
// lower case, and counting in characters (Unicode scalar values) rather than bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim(std::string_view text);
// The runs of text between white space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);
// The pieces between `separator`s, as git's line- and NUL-ended output has them: one at the
// very end closes the last piece rather than opening an empty one.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// Unicode-aware lower case (simple case mapping); invalid bytes stay.
std::string to_lower_utf8(std::string_view text);
// Only A-Z lowered, as git folds section and variable names.
std::string ascii_lower(std::string_view text);

// Byte length of the first `count` characters of valid UTF-8 text, or nothing when the
// text has `count` characters or fewer.
std::optional<size_t> utf8_prefix_bytes(std::string_view text, size_t count);
// The first `count` characters of valid UTF-8 text.
std::string_view utf8_first_chars(std::string_view text, size_t count);

// The code points of the text; invalid bytes read as U+FFFD.
std::u32string utf8_code_points(std::string_view text);
// One code point as UTF-8.
std::string utf8_encode(char32_t cp);

// Unicode general category Cc.
bool is_control_char(char32_t c);
// A bidirectional embedding, override or isolate (U+202A–U+202E, U+2066–U+2069): what
// follows it is shown in another order than it is stored.
bool is_direction_control(char32_t c);
// What no text of a profile may hold: it moves a terminal's cursor, recolours it, or
// reorders what is shown, instead of showing itself. Control characters and direction
// controls.
bool is_hidden_control(char32_t c);
// The text with each hidden control written as a visible escape: \t \n \r \e, \xHH for the
// rest below U+0080 (\x01, \x7f), \u{hex} above (\u{85}, \u{202e}); invalid bytes as U+FFFD.
std::string escape_hidden_controls(std::string_view text);
// True when some character of the text satisfies `pred`; invalid bytes read as U+FFFD.
bool any_code_point(std::string_view text, bool (*pred)(char32_t));

}  // namespace velmora
