// Text for a terminal: colour only where it will be seen, columns that line up whatever the
// script, and outside text (profile names, values from a repository's configuration) that
// can never move the cursor or recolour the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class Colour { None, Bold, Dim, Red, Green, Yellow, Cyan };

struct Style {
  bool colour = false;
  std::string paint(std::string_view text, Colour colour) const;
};

// Colour for a stream: a terminal, NO_COLOR unset or empty, and TERM not "dumb".
bool wants_colour(int fd);

// Control characters (escape sequences included) and text-direction overrides shown as
// visible escapes ("\e[31m", "\u{202e}"), so the reader sees what the text holds; invalid
// UTF-8 as U+FFFD.
std::string printable(std::string_view text);
// The same, line by line: line feeds stay.
std::string printable_lines(std::string_view text);

// Columns a text takes on a terminal: wide East Asian characters two, combining marks none.
size_t display_width(std::string_view text);

// The width of the terminal on `fd`, or 0 when it is none or does not say.
size_t terminal_columns(int fd);
// The text cut to `width` columns, ending in "…" where something was cut.
std::string cut_to_width(std::string_view text, size_t width);

// Rows of cells aligned in columns, two blanks apart, the last column unpadded. Cells are
// plain text; `colours` (optional, per row) paints a whole row after it is laid out. With
// `columns`, the widest columns are narrowed until a line fits, their long cells ending in "…".
struct Table {
  std::vector<std::vector<std::string>> rows;
  std::vector<Colour> colours;
  size_t columns = 0;
  std::string render(const Style& style, std::string_view indent = "") const;
};

}  // namespace velmora
