/*
 * Turns shortcut text such as "ctrl+shift+k" into a modifier mask plus one key code, and writes
 * such a pair back as text. Parsing splits at '+', tries each part as a modifier first and as a
 * key second, and stops with a message at the first part it cannot accept. Both lookups ignore
 * ASCII case and know synonyms, so different spellings end in the same value. Writing takes one
 * fixed name per modifier bit, and what it writes for a parsed shortcut parses back to that same
 * shortcut.
 */
#include "accelerator.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/utf8.hpp"

namespace velmora {

namespace {

// "CommandOrControl" is the platform's usual shortcut modifier.
#ifdef __APPLE__
constexpr unsigned kCommandOrControl = Accelerator::Super;
#else
constexpr unsigned kCommandOrControl = Accelerator::Control;
#endif

struct ModifierName {
  std::string_view name;
  unsigned bit;
};

// Accepted spellings; several may share a bit. The last two depend on the platform, so the same
// text can give a different mask on macOS.
constexpr ModifierName kModifiers[] = {
    {"Command", Accelerator::Super},  {"Cmd", Accelerator::Super},
    {"Super", Accelerator::Super},    {"Meta", Accelerator::Super},
    {"Control", Accelerator::Control}, {"Ctrl", Accelerator::Control},
    {"Alt", Accelerator::Alt},        {"Option", Accelerator::Alt},
    {"Shift", Accelerator::Shift},    {"CommandOrControl", kCommandOrControl},
    {"CmdOrCtrl", kCommandOrControl},
};

// Canonical names for the bits, in the order they are written.
constexpr ModifierName kCanonicalModifiers[] = {
    {"Super", Accelerator::Super},
    {"Control", Accelerator::Control},
    {"Alt", Accelerator::Alt},
    {"Shift", Accelerator::Shift},
};

struct KeyName {
  std::string_view name;
  // What ends up in Accelerator::key. Two names may share a code: "Up" and "ArrowUp" both give
  // "ArrowUp".
  std::string_view code;
};

// Keys outside the letter, digit, F and numpad-digit families. Lock keys and modifier
// keys are left out on purpose: they make no usable global shortcut.
constexpr KeyName kNamedKeys[] = {
    {"Space", "Space"},
    {"Enter", "Enter"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "Backspace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "PageUp"},
    {"PageDown", "PageDown"},
    {"ArrowUp", "ArrowUp"},
    {"ArrowDown", "ArrowDown"},
    {"ArrowLeft", "ArrowLeft"},
    {"ArrowRight", "ArrowRight"},
    {"Up", "ArrowUp"},
    {"Down", "ArrowDown"},
    {"Left", "ArrowLeft"},
    {"Right", "ArrowRight"},
    {"Minus", "Minus"},
    {"Equal", "Equal"},
    {"BracketLeft", "BracketLeft"},
    {"BracketRight", "BracketRight"},
    {"Backslash", "Backslash"},
    {"Semicolon", "Semicolon"},
    {"Quote", "Quote"},
    {"Backquote", "Backquote"},
    {"Comma", "Comma"},
    {"Period", "Period"},
    {"Slash", "Slash"},
    {"IntlBackslash", "IntlBackslash"},
    {"IntlRo", "IntlRo"},
    {"IntlYen", "IntlYen"},
    {"ContextMenu", "ContextMenu"},
    {"PrintScreen", "PrintScreen"},
    {"ScrollLock", "ScrollLock"},
    {"Pause", "Pause"},
    {"NumpadAdd", "NumpadAdd"},
    {"NumpadSubtract", "NumpadSubtract"},
    {"NumpadMultiply", "NumpadMultiply"},
    {"NumpadDivide", "NumpadDivide"},
    {"NumpadDecimal", "NumpadDecimal"},
    {"NumpadEnter", "NumpadEnter"},
    {"NumpadEqual", "NumpadEqual"},
    {"NumpadComma", "NumpadComma"},
};

// Plain range tests keep these three independent of the locale; bytes outside ASCII are neither
// letters nor digits.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::optional<unsigned> modifier_bit(std::string_view name) {
  for (const auto& m : kModifiers)
    if (iequals(name, m.name)) return m.bit;
  return std::nullopt;
}

// Returns the one code for a key name, or nullopt if it is unknown. The exact length is tested
// before a character is indexed, so "k" and "keyk" both give "KeyK", while "keykk" falls through
// to the table and fails.
std::optional<std::string> key_code(std::string_view name) {
  if (name.size() == 1 && is_letter(name[0])) return std::string("Key") + upper(name[0]);
  if (name.size() == 1 && is_digit(name[0])) return std::string("Digit") + name[0];
  if (name.size() == 4 && istarts_with(name, "Key") && is_letter(name[3]))
    return std::string("Key") + upper(name[3]);
  if (name.size() == 6 && istarts_with(name, "Digit") && is_digit(name[5]))
    return std::string("Digit") + name[5];
  if (name.size() == 7 && istarts_with(name, "Numpad") && is_digit(name[6]))
    return std::string("Numpad") + name[6];
  // F1 to F24, no leading zero.
  if ((name.size() == 2 || name.size() == 3) && (name[0] == 'f' || name[0] == 'F') && name[1] >= '1' && name[1] <= '9') {
    // "f12" starts with 1, then becomes 1 * 10 + 2 = 12. "F0" never gets here, and "F25" is
    // refused below.
    int n = name[1] - '0';
    if (name.size() == 3) {
      if (!is_digit(name[2])) return std::nullopt;
      n = n * 10 + (name[2] - '0');
    }
    if (n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys)
    if (iequals(name, k.name)) return std::string(k.code);
  return std::nullopt;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
  // Without this, blank text would be reported as an empty key before a '+' that is not there.
  if (trim(text).empty()) return std::unexpected("empty shortcut");
  std::vector<std::string_view> parts;
  // Yields one part more than there are '+' signs, so "Ctrl+" leaves an empty last part for the
  // loop below to refuse.
  for (size_t start = 0;;) {
    size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Accelerator result;
  std::string_view key_text;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = trim(parts[i]);
    if (part.empty()) return std::unexpected(i == 0 ? "empty key before '+'" : "empty key after '+'");
    // Modifiers may stand in any position and repeat without effect: "K+Ctrl+Ctrl" equals
    // "Ctrl+K".
    if (auto bit = modifier_bit(part)) {
      result.modifiers |= *bit;
      continue;
    }
    auto code = key_code(part);
    if (!code) return std::unexpected("unknown key '" + std::string(part) + "'");
    // Also refuses the same key twice, as in "A+A". key_text holds the spelling as typed, for this
    // message, since result.key is already canonical.
    if (!key_text.empty())
      return std::unexpected("more than one key: '" + std::string(key_text) + "' and '" + std::string(part) + "'");
    key_text = part;
    result.key = std::move(*code);
  }
  if (result.key.empty()) return std::unexpected("no key, only modifiers");
  return result;
}

// Lists each code key_code() can return, once.
std::vector<std::string> accelerator_key_codes() {
  std::vector<std::string> codes;
  for (char c = 'A'; c <= 'Z'; ++c) codes.push_back(std::string("Key") + c);
  for (char c = '0'; c <= '9'; ++c) {
    codes.push_back(std::string("Digit") + c);
    codes.push_back(std::string("Numpad") + c);
  }
  for (int n = 1; n <= 24; ++n) codes.push_back("F" + std::to_string(n));
  // Synonyms come after their canonical entry, so "Up" finds "ArrowUp" already listed and adds
  // nothing.
  for (const auto& k : kNamedKeys)
    if (std::ranges::find(codes, k.code) == codes.end()) codes.emplace_back(k.code);
  return codes;
}

// The order comes from the table, not from the typed text: "shift+ctrl+k" is written
// "Control+Shift+KeyK". An empty key would leave a trailing '+', which parse_accelerator()
// refuses.
std::string accelerator_to_string(const Accelerator& accelerator) {
  std::string text;
  for (const auto& m : kCanonicalModifiers) {
    if (!(accelerator.modifiers & m.bit)) continue;
    text += m.name;
    text += '+';
  }
  text += accelerator.key;
  return text;
}

}  // namespace velmora
