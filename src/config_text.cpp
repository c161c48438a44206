#include "config_text.hpp"

#include <algorithm>
#include <iterator>

#include "base/utf8.hpp"

namespace velmora {

std::optional<ConfigKeyParts> split_config_key(std::string_view key) {
  size_t first = key.find('.'), last = key.rfind('.');
  if (first == std::string_view::npos || first == 0 || last + 1 == key.size()) return std::nullopt;
  ConfigKeyParts parts{std::string(key.substr(0, first)), std::nullopt, std::string(key.substr(last + 1))};
  if (last != first) parts.subsection = std::string(key.substr(first + 1, last - first - 1));
  return parts;
}

std::string config_section_header(std::string_view section, const std::optional<std::string>& subsection) {
  std::string out = "[" + std::string(section);
  if (subsection) {
    out += " \"";
    for (char c : *subsection) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]\n";
}

std::string config_value_line(std::string_view name, std::string_view value) {
  // git quotes only to keep blanks at the ends and text after a comment character; every
  // character its reader would take otherwise is escaped whether quoted or not.
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  if (value.find_first_of("#;") != std::string_view::npos) quote = true;
  std::string out = "\t" + std::string(name) + " = " + (quote ? "\"" : "");
  for (char c : value) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + (quote ? "\"\n" : "\n");
}

std::string render_config(const RulePairs& entries) {
  // As `git config --file` runs leave it: a key goes to the end of its section, a section
  // new to the file at the end. Sections compare by name without case, subsections exactly.
  using Section = std::pair<std::string, std::optional<std::string>>;
  std::vector<std::pair<Section, std::string>> sections;
  for (const auto& [key, value] : entries) {
    auto parts = split_config_key(key);
    if (!parts) continue;
    Section id{ascii_lower(parts->section), parts->subsection};
    auto it = std::ranges::find_if(sections, [&](const auto& s) { return s.first == id; });
    if (it == sections.end()) {
      sections.emplace_back(id, config_section_header(parts->section, parts->subsection));
      it = std::prev(sections.end());
    }
    it->second += config_value_line(parts->name, value);
  }
  std::string out;
  for (const auto& [id, text] : sections) out += text;
  return out;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool key_char(char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// git's reader, a character at a time: "\r\n" reads as "\n", and the end as one more "\n".
struct Reader {
  std::string_view text;
  size_t pos = 0;
  bool eof = false;

  char next() {
    if (pos >= text.size()) {
      eof = true;
      return '\n';
    }
    char c = text[pos++];
    if (c == '\r' && pos < text.size() && text[pos] == '\n') c = text[pos++];
    return c;
  }
  size_t line_start(size_t at) const {
    size_t nl = text.rfind('\n', at == 0 ? 0 : at - 1);
    return at == 0 || nl == std::string_view::npos ? 0 : nl + 1;
  }
  bool only_blanks(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i)
      if (text[i] != ' ' && text[i] != '\t') return false;
    return true;
  }
};

// "[section]", "[section \"sub\"]" or the old "[section.sub]"; after the "[".
std::optional<std::string> section_name(Reader& r) {
  std::string name;
  for (;;) {
    char c = r.next();
    if (r.eof) return std::nullopt;
    if (c == ']') return name.empty() ? std::nullopt : std::optional(name);
    if (blank(c)) {
      if (name.empty()) return std::nullopt;
      do {
        if (c == '\n') return std::nullopt;
        c = r.next();
      } while (blank(c));
      if (c != '"') return std::nullopt;
      name += '.';
      for (;;) {
        c = r.next();
        if (c == '\n') return std::nullopt;
        if (c == '"') break;
        if (c == '\\' && (c = r.next()) == '\n') return std::nullopt;
        name += c;
      }
      if (r.next() != ']') return std::nullopt;
      return name;
    }
    if (!key_char(c) && c != '.') return std::nullopt;
    name += lower(c);
  }
}

// After "=": the value up to the end of its line, continuation lines included.
std::optional<std::string> value_text(Reader& r) {
  std::string value;
  bool quote = false, comment = false;
  size_t spaces = 0;
  for (;;) {
    char c = r.next();
    if (c == '\n') {
      if (quote) return std::nullopt;
      return value;
    }
    if (comment) continue;
    if (blank(c) && !quote) {
      if (!value.empty()) ++spaces;
      continue;
    }
    if (!quote && (c == ';' || c == '#')) {
      comment = true;
      continue;
    }
    value.append(spaces, ' ');
    spaces = 0;
    if (c == '\\') {
      c = r.next();
      if (c == '\n') continue;  // a line continued, or the end of the text
      if (c == 't') c = '\t';
      else if (c == 'b') c = '\b';
      else if (c == 'n') c = '\n';
      else if (c != '\\' && c != '"') return std::nullopt;
      value += c;
      continue;
    }
    if (c == '"') {
      quote = !quote;
      continue;
    }
    value += c;
  }
}

}  // namespace

std::optional<ConfigText> parse_config_text(std::string_view text) {
  Reader r{text};
  if (text.starts_with("\xEF\xBB\xBF")) r.pos = 3;
  ConfigText out;
  out.sections.push_back({});
  std::string section;
  bool comment = false;
  for (;;) {
    size_t at = r.pos;
    char c = r.next();
    if (c == '\n') {
      if (r.eof) return out;
      comment = false;
      continue;
    }
    if (comment || blank(c)) continue;
    if (c == '#' || c == ';') {
      comment = true;
      continue;
    }
    if (c == '[') {
      auto name = section_name(r);
      if (!name) return std::nullopt;
      section = std::move(*name);
      size_t line = r.line_start(at);
      size_t end = text.find('\n', r.pos);
      end = end == std::string_view::npos ? text.size() : end + 1;
      std::string_view rest = text.substr(r.pos, end - r.pos);
      size_t shown = rest.find_first_not_of(" \t\r\n");
      bool alone = r.only_blanks(line, at) && (shown == std::string_view::npos || rest[shown] == '#' || rest[shown] == ';');
      out.sections.push_back({line, end, alone});
      continue;
    }
    if (!alpha(c)) return std::nullopt;
    ConfigItem item;
    item.begin = r.line_start(at);
    item.alone = r.only_blanks(item.begin, at);
    item.section = out.sections.size() - 1;
    std::string name(1, lower(c));
    for (;;) {
      c = r.next();
      if (r.eof || !key_char(c)) break;
      name += lower(c);
    }
    while (c == ' ' || c == '\t') c = r.next();
    if (c != '\n') {
      if (c != '=') return std::nullopt;
      auto value = value_text(r);
      if (!value) return std::nullopt;
      item.value = std::move(*value);
    } else {
      item.no_value = true;
    }
    item.end = r.pos;
    // The subsection keeps its case; the old "[section.sub]" form was lower-cased whole.
    size_t dot = section.find('.');
    // A key before any section is git's too: listed without one.
    item.key = section.empty() ? name
                               : (dot == std::string::npos ? section : ascii_lower(section.substr(0, dot)) + section.substr(dot)) +
                                     "." + name;
    out.items.push_back(std::move(item));
    if (r.eof) return out;
  }
}

}  // namespace velmora
