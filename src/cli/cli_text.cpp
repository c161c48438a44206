/*
 * Shapes text for a terminal by counting columns instead of bytes. code_point_width gives the
 * columns of one character, display_width adds them up, and cut_to_width and Table::render build
 * on these. Table::render measures and pads plain cells first and paints the finished line last,
 * since colour sequences would otherwise count as width. It does not escape anything, so cells
 * with outside text have to go through printable beforehand.
 */
#include "cli/cli_text.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.hpp"

namespace velmora {

namespace {

const char* code(Colour c) {
  switch (c) {
    case Colour::Bold: return "\033[1m";
    case Colour::Dim: return "\033[2m";
    case Colour::Red: return "\033[31m";
    case Colour::Green: return "\033[32m";
    case Colour::Yellow: return "\033[33m";
    case Colour::Cyan: return "\033[36m";
    case Colour::None: break;
  }
  return "";
}

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Zero width is tested first because the skin tones U+1F3FB to U+1F3FF also lie in the two-column
// range U+1F300 to U+1F64F; the other way round they would count as two.
int code_point_width(char32_t c) {
  if (in(c, 0x0300, 0x036F) || in(c, 0x200B, 0x200F) || in(c, 0xFE00, 0xFE0F) || in(c, 0x1AB0, 0x1AFF) ||
      in(c, 0x20D0, 0x20FF) || in(c, 0x1F3FB, 0x1F3FF) || in(c, 0xE0020, 0xE007F))
    return 0;  // combining marks, joiners, variation selectors, skin tones, tag characters
  if (in(c, 0x1100, 0x115F) || in(c, 0x2E80, 0x303E) || in(c, 0x3041, 0x33FF) || in(c, 0x3400, 0x4DBF) ||
      in(c, 0x4E00, 0x9FFF) || in(c, 0xA000, 0xA4CF) || in(c, 0xAC00, 0xD7A3) || in(c, 0xF900, 0xFAFF) ||
      in(c, 0xFE30, 0xFE4F) || in(c, 0xFF00, 0xFF60) || in(c, 0xFFE0, 0xFFE6) || in(c, 0x20000, 0x3FFFD))
    return 2;
  // Emoji shown as pictures: two columns, as terminals draw them.
  if (in(c, 0x1F300, 0x1F64F) || in(c, 0x1F680, 0x1F6FF) || in(c, 0x1F7E0, 0x1F7EB) || in(c, 0x1F900, 0x1F9FF) ||
      in(c, 0x1FA70, 0x1FAFF) || in(c, 0x1F004, 0x1F004) || in(c, 0x1F0CF, 0x1F0CF) || in(c, 0x1F18E, 0x1F18E) ||
      in(c, 0x1F191, 0x1F19A) || in(c, 0x1F200, 0x1F251))
    return 2;
  // Symbols too scattered for ranges. A character found neither here nor in a range above counts
  // as one column.
  static constexpr char32_t kWideSymbols[] = {0x231A, 0x231B, 0x23E9, 0x23EA, 0x23EB, 0x23EC, 0x23F0, 0x23F3, 0x25FD,
                                              0x25FE, 0x2614, 0x2615, 0x267F, 0x2693, 0x26A1, 0x26AA, 0x26AB, 0x26BD,
                                              0x26BE, 0x26C4, 0x26C5, 0x26CE, 0x26D4, 0x26EA, 0x26F2, 0x26F3, 0x26F5,
                                              0x26FA, 0x26FD, 0x2705, 0x270A, 0x270B, 0x2728, 0x274C, 0x274E, 0x2753,
                                              0x2754, 0x2755, 0x2757, 0x2795, 0x2796, 0x2797, 0x27B0, 0x27BF, 0x2B1B,
                                              0x2B1C, 0x2B50, 0x2B55};
  if (in(c, 0x2648, 0x2653) || std::ranges::find(kWideSymbols, c) != std::end(kWideSymbols)) return 2;
  return 1;
}

}  // namespace

std::string Style::paint(std::string_view text, Colour c) const {
  if (!colour || c == Colour::None || text.empty()) return std::string(text);
  return std::string(code(c)) + std::string(text) + "\033[0m";
}

bool wants_colour(int fd) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour && *no_colour) return false;
  const char* term = std::getenv("TERM");
  if (term && std::string_view(term) == "dumb") return false;
  return ::isatty(fd) == 1;
}

std::string printable(std::string_view text) { return escape_hidden_controls(text); }

std::string printable_lines(std::string_view text) {
  std::string out;
  for (size_t start = 0; start < text.size();) {
    // On the last line find returns npos, which min turns into the end of the text. A line feed is
    // written only where one stood, so "a\nb" does not gain one at its end.
    size_t end = std::min(text.find('\n', start), text.size());
    out += printable(text.substr(start, end - start));
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

size_t display_width(std::string_view text) {
  size_t width = 0;
  bool joined = false;
  for (char32_t c : utf8_code_points(text)) {
    // A zero width joiner makes one picture of two emoji: the second adds nothing.
    if (!joined) width += static_cast<size_t>(code_point_width(c));
    // Woman, joiner, laptop (U+1F469 U+200D U+1F4BB) adds 2, 0 and nothing: two columns in all.
    joined = c == 0x200D;
  }
  return width;
}

size_t terminal_columns(int fd) {
  struct winsize size {};
  // A terminal that reports zero columns gives the same 0 as no terminal, and Table::columns takes
  // 0 as no limit.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

std::string cut_to_width(std::string_view text, size_t width) {
  if (display_width(text) <= width) return std::string(text);
  if (width == 0) return "";
  std::string out;
  size_t used = 0;
  for (char32_t c : utf8_code_points(text)) {
    size_t w = static_cast<size_t>(code_point_width(c));
    // One column is kept for the "…". At width 4, "abcdef" becomes "abc…", while of three wide
    // characters only the first fits, as a second would need 4 of the 3 columns left.
    if (used + w > width - 1) break;
    out += utf8_encode(c);
    used += w;
  }
  return out + "\u2026";
}

std::string Table::render(const Style& style, std::string_view indent) const {
  std::vector<size_t> widths;
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], display_width(row[i]));
    }
  // Too wide for the terminal: the widest column gives way first, so short columns (a mark,
  // an id) stay whole and a line never wraps into the next row.
  if (columns > 0 && !widths.empty()) {
    auto line_width = [&] {
      // Neighbours stand two blanks apart: widths 2, 30 and 10 without indent make 42 + 4 = 46.
      size_t sum = display_width(indent) + 2 * (widths.size() - 1);
      for (size_t w : widths) sum += w;
      return sum;
    };
    constexpr size_t kNarrowest = 4;  // "ab…" still says something
    // Each round takes one from the widest column and one from the total, so the sum need not be
    // worked out again. With 30 columns to fill, 2, 30 and 10 end as 2, 14 and 10. Once the widest
    // is down to 4 the loop stops, even if the line is still too long.
    for (size_t total = line_width(); total > columns; --total) {
      auto widest = std::ranges::max_element(widths);
      if (*widest <= kNarrowest) break;
      --*widest;
    }
  }
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    // Trailing empty cells would only leave blanks at the end of the line.
    size_t used = row.size();
    while (used > 0 && row[used - 1].empty()) --used;
    std::string line(indent);
    for (size_t i = 0; i < used; ++i) {
      std::string cell = cut_to_width(row[i], widths[i]);
      line += cell;
      // The subtraction cannot go below zero: cut_to_width never returns more columns than it was
      // given.
      if (i + 1 < used) line += std::string(widths[i] - display_width(cell) + 2, ' ');
    }
    out += style.paint(line, r < colours.size() ? colours[r] : Colour::None) + "\n";
  }
  return out;
}

}  // namespace velmora
