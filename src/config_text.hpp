// git's configuration syntax, read and written by the program itself: the include files are
// the program's own, and the folder rules are rewritten in one pass, so neither costs a git
// run per key. Written the way `git config` writes; read the way git reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rule_keys.hpp"

namespace velmora {

// "credential.https://github.com/acme.username" split at its first and last dot: the
// section, the subsection (which may hold dots) and the name. Nothing without two parts.
struct ConfigKeyParts {
  std::string section;
  std::optional<std::string> subsection;
  std::string name;
};
std::optional<ConfigKeyParts> split_config_key(std::string_view key);

// The bytes `git config --file F KEY VALUE` runs in this order would leave in a new file:
// each key at the end of its section, each section where its first key puts it.
std::string render_config(const RulePairs& entries);
// One "\tname = value\n" line, quoted and escaped as git writes it.
std::string config_value_line(std::string_view name, std::string_view value);
std::string config_section_header(std::string_view section, const std::optional<std::string>& subsection);

// One entry of a configuration text as git reads it: the key as git lists it (section and
// name lower case, subsection as written), its value ("" and `no_value` for a key standing
// alone), and where its lines lie in the text.
struct ConfigItem {
  std::string key, value;
  bool no_value = false;
  size_t begin = 0, end = 0;  // from the start of its first line to past its last line's end
  size_t section = 0;         // index into ConfigText::sections
  bool alone = true;          // nothing else (a header, another entry) shares its lines
};
struct ConfigSection {
  size_t begin = 0, end = 0;  // the header's line
  bool alone = true;          // the header line holds nothing but the header (and a comment)
};
struct ConfigText {
  std::vector<ConfigSection> sections;  // [0] stands for the part before any header
  std::vector<ConfigItem> items;
};
// Nothing when git would refuse the text (a bad line, an unclosed quote).
std::optional<ConfigText> parse_config_text(std::string_view text);

}  // namespace velmora
