/*
 * Turns a key code into a keysym name in two steps. Letters, digits, numpad digits and function
 * keys follow a pattern and are computed from the code's own characters; what is left is looked up
 * in a fixed table by exact, case-sensitive match. An empty result means the code is not known, so
 * callers have to check for it. The functions keep no state.
 */
#include "desktop/key_names.hpp"

#include "base/utf8.hpp"

namespace velmora {

namespace {

struct CodeName {
  std::string_view code;
  std::string_view keysym;
};

// Keys outside the letter, digit, F and numpad-digit families.
constexpr CodeName kNamed[] = {
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
    {"Delete", "Delete"},
    {"Insert", "Insert"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Prior"},
    {"PageDown", "Next"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"IntlBackslash", "less"},
    {"IntlRo", "backslash"},
    {"IntlYen", "yen"},
    {"ContextMenu", "Menu"},
    {"PrintScreen", "Print"},
    {"ScrollLock", "Scroll_Lock"},
    {"Pause", "Pause"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadEqual", "KP_Equal"},
    {"NumpadComma", "KP_Separator"},
};

}  // namespace

std::string keysym_name(std::string_view code) {
  // The length check comes first, so code[3] exists and longer codes that start with "Key" do not
  // match.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') return ascii_lower(code.substr(3));
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return std::string(1, code[5]);
  // "NumpadAdd" has nine characters and so falls through to the table.
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return std::string("KP_") + code[6];
  // "F12" gives 1 * 10 + 2 = 12 and is returned as it stands; "F25" gives 25 and is refused. "F0"
  // fails the first digit's check and ends up unmatched in the table.
  if ((code.size() == 2 || code.size() == 3) && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') {
    int n = code[1] - '0';
    if (code.size() == 3) {
      if (code[2] < '0' || code[2] > '9') return "";
      n = n * 10 + (code[2] - '0');
    }
    return n <= 24 ? std::string(code) : "";
  }
  for (const auto& k : kNamed)
    if (k.code == code) return std::string(k.keysym);
  return "";
}

}  // namespace velmora
