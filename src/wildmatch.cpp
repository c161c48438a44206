/*
 * Matches a remote address against a glob pattern by walking both from the left. Plain characters,
 * "?" and bracket classes use up one character of the text each, while a star tries the rest of
 * the pattern at successive positions by recursion. A flag records whether the walk stands at the
 * start of a slash-separated segment, which decides whether "**" may cross slashes. The match must
 * cover the whole text, not a part of it.
 */
#include "wildmatch.hpp"

#include <cstddef>

namespace velmora {

namespace {

// One "[…]" at the start of `p` against `c`; the pattern's length is set in `used`, 0 when
// the bracket never closes (it is then a plain "[").
bool class_matches(std::string_view p, char c, size_t& used) {
  size_t i = 1;
  bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
  if (negate) ++i;
  bool hit = false;
  // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
  for (bool first = true; i < p.size() && (first || p[i] != ']'); first = false) {
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
    char hi = lo;
    // A "-" right before the closing bracket is an ordinary member, so "[a-]" matches "a" or "-".
    // For "[a-c]" lo is "a", hi is "c", and used ends as 5.
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = p[i + 2];
      i += 2;
    }
    hit = hit || (c >= lo && c <= hi);
    ++i;
  }
  if (i >= p.size()) {
    used = 0;
    return false;
  }
  used = i + 1;
  // A slash is refused even by a negated class: "[!a]" does not match "/".
  return c != '/' && hit != negate;
}

bool wildmatch(std::string_view p, std::string_view t, bool at_segment_start) {
  while (!p.empty()) {
    char c = p[0];
    if (c == '*') {
      bool twice = p.size() > 1 && p[1] == '*';
      size_t after = twice ? 2 : 1;
      // In "a**b" the stars do not fill a segment, so they act as a single "*".
      bool crosses = twice && at_segment_start && (after == p.size() || p[after] == '/');
      if (crosses) {
        if (after == p.size()) return true;
        std::string_view rest = p.substr(after + 1);
        if (wildmatch(rest, t, true)) return true;  // no folder at all
        for (size_t i = 0; i < t.size(); ++i)
          if (t[i] == '/' && wildmatch(rest, t.substr(i + 1), true)) return true;
        return false;
      }
      while (after < p.size() && p[after] == '*') ++after;
      std::string_view rest = p.substr(after);
      for (size_t i = 0;; ++i) {
        // The flag can be false here, as all stars were skipped and rest cannot begin with another
        // one.
        if (wildmatch(rest, t.substr(i), false)) return true;
        if (i == t.size() || t[i] == '/') return false;
      }
    }
    // Stands after the star case, since a star can still match an empty text.
    if (t.empty()) return false;
    if (c == '?') {
      if (t[0] == '/') return false;
      p.remove_prefix(1);
    } else if (c == '[') {
      size_t used = 0;
      bool hit = class_matches(p, t[0], used);
      if (used == 0) {
        if (t[0] != '[') return false;
        p.remove_prefix(1);
      } else {
        if (!hit) return false;
        p.remove_prefix(used);
      }
    } else {
      // A backslash makes the next character literal; at the very end of the pattern it stands for
      // itself.
      if (c == '\\' && p.size() > 1) p.remove_prefix(1);
      if (p[0] != t[0]) return false;
      p.remove_prefix(1);
    }
    at_segment_start = t[0] == '/';
    t.remove_prefix(1);
  }
  return t.empty();
}

}  // namespace

bool remote_pattern_matches(std::string_view pattern, std::string_view url) { return wildmatch(pattern, url, true); }

}  // namespace velmora
