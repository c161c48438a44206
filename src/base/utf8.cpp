/*
 * Decodes, classifies, escapes, trims, splits and lowercases UTF-8 that may hold invalid bytes.
 * Most functions walk the text with decode_at and advance by the length it reports, which is at
 * least 1, so the loops end on broken input too. They differ in how they treat an invalid
 * sequence: code-point functions see U+FFFD, trimming and word splitting take it as non-blank, and
 * lowercasing copies its bytes unchanged. Returned string views point into the caller's text,
 * which must outlive them.
 */
#include "base/utf8.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace velmora {

namespace {

// `ok` tells a genuine U+FFFD in the text (length 3) from one standing in for bad bytes.
struct Decoded {
  char32_t cp;
  size_t len;
  bool ok;
};

// One code point at byte i. An invalid sequence answers U+FFFD and the length of its
// maximal valid prefix (at least one byte), the usual rule for lossy conversion.
Decoded decode_at(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  char32_t cp;
  // These bounds apply to the first continuation byte. Narrowing them rules out overlong forms
  // after E0 and F0, surrogates after ED, and values above U+10FFFF after F4.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
  else if (b0 == 0xE0) { need = 2; cp = b0 & 0x0F; lo = 0xA0; }
  else if (b0 == 0xED) { need = 2; cp = b0 & 0x0F; hi = 0x9F; }
  else if (b0 >= 0xE1 && b0 <= 0xEF) { need = 2; cp = b0 & 0x0F; }
  else if (b0 == 0xF0) { need = 3; cp = b0 & 0x07; lo = 0x90; }
  else if (b0 >= 0xF1 && b0 <= 0xF3) { need = 3; cp = b0 & 0x07; }
  else if (b0 == 0xF4) { need = 3; cp = b0 & 0x07; hi = 0x8F; }
  else return {0xFFFD, 1, false};
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0xFFFD, k, false};
    auto b = static_cast<unsigned char>(s[i + k]);
    // The k bytes before this one were good and the offender is not consumed: E2 82 41 answers
    // length 2, so the next decode starts at 41 and the letter survives.
    if (b < lo || b > hi) return {0xFFFD, k, false};
    lo = 0x80;
    hi = 0xBF;
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

// The value is not checked here, so callers must not pass a surrogate or anything above U+10FFFF.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_blank_at(const Decoded& d) { return d.ok && is_white_space(d.cp); }

}  // namespace

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    out += d.cp;
    i += d.len;
  }
  return out;
}

std::string utf8_encode(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

bool is_control_char(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

bool is_direction_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool is_hidden_control(char32_t c) { return is_control_char(c) || is_direction_control(c); }

// Invalid bytes come out as U+FFFD, because the text is decoded before it is escaped.
std::string escape_hidden_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char32_t c : utf8_code_points(text)) {
    if (!is_hidden_control(c)) {
      append_utf8(out, c);
    } else if (c == '\t' || c == '\n' || c == '\r' || c == 0x1B) {
      out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\e";
    } else if (c < 0x80) {
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    } else {
      std::string digits;
      for (char32_t v = c; v; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
      out += "\\u{" + digits + "}";
    }
  }
  return out;
}

bool any_code_point(std::string_view s, bool (*pred)(char32_t)) {
  for (size_t i = 0; i < s.size();) {
    auto d = decode_at(s, i);
    if (pred(d.cp)) return true;
    i += d.len;
  }
  return false;
}

std::string_view trim(std::string_view text) {
  size_t first = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!is_blank_at(d)) {
      first = std::min(first, i);
      end = i + d.len;
    }
    i += d.len;
  }
  // Blank or empty text leaves `first` at the size and `end` at 0, hence the empty view. For "  a
  // b " they are 2 and 5, giving "a b".
  return first >= end ? std::string_view{} : text.substr(first, end - first);
}

// `start` is npos between words, so a run of blanks yields no empty words.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    bool blank = is_blank_at(d);
    if (blank && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Empty pieces in the middle are kept, but a trailing separator adds none: "a,,b" gives "a", "",
// "b", while "a,b," gives two pieces and empty text none.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t start = 0; start < text.size();) {
    size_t end = std::min(text.find(separator, start), text.size());
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (d.ok) out.append(bytes.substr(i, d.len));
    else append_utf8(out, 0xFFFD);
    i += d.len;
  }
  return out;
}

// Bytes from 0x80 up stay as they are, so UTF-8 sequences remain intact and the length is
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_lower_utf8(std::string_view text) {
  // Created once and kept, so results do not depend on the process's locale. If it cannot be
  // created, letters beyond ASCII keep their case.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    if (!d.ok) {
      out.append(text.substr(i, d.len));
    } else if (d.cp < 0x80) {
      out += static_cast<char>(d.cp >= 'A' && d.cp <= 'Z' ? d.cp + 32 : d.cp);
    } else {
      auto lower = utf8 ? towlower_l(static_cast<wint_t>(d.cp), utf8) : static_cast<wint_t>(d.cp);
      // The lowercase form may take a different number of bytes, so offsets into the input do not
      // carry over to the result.
      append_utf8(out, static_cast<char32_t>(lower));
    }
    i += d.len;
  }
  return out;
}

// Answers the offset where character number `count` (from 0) starts, counting lead bytes without
// validating. Text with `count` characters or fewer has no such start: "abc" gives 2 for count 2,
// but nullopt for 3.
std::optional<size_t> utf8_prefix_bytes(std::string_view text, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (chars == count) return i;
    ++chars;
  }
  return std::nullopt;
}

std::string_view utf8_first_chars(std::string_view text, size_t count) {
  auto bytes = utf8_prefix_bytes(text, count);
  return bytes ? text.substr(0, *bytes) : text;
}

}  // namespace velmora
