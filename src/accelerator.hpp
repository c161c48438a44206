// Accelerator texts of the global hot-key facility: modifier names and one key joined by
// "+", as the settings dialog records them ("Command+Control+G"). Settings validation and
// shortcut registration read them with the same parser, so what is saved always registers.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct Accelerator {
  static constexpr unsigned Super = 1u << 0;  // Command on macOS, the Super/Windows key elsewhere
  static constexpr unsigned Control = 1u << 1;
  static constexpr unsigned Alt = 1u << 2;  // Option on macOS
  static constexpr unsigned Shift = 1u << 3;

  unsigned modifiers = 0;
  std::string key;  // a W3C KeyboardEvent.code name: "KeyG", "Digit1", "F5", "ArrowUp", ...

  bool operator==(const Accelerator&) const = default;
};

// Names are matched without regard to case and may be surrounded by blanks; modifiers may
// come in any order and a repeated modifier counts once. The error is a reason that
// follows "Invalid shortcut '<text>': ".
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// Every key code a parsed accelerator can carry, for platforms that map them to keys.
std::vector<std::string> accelerator_key_codes();

// Canonical text, modifiers first in the order Super, Control, Alt, Shift, then the code
// name: "Super+Control+KeyG". Parses back to the same accelerator.
std::string accelerator_to_string(const Accelerator& accelerator);

}  // namespace velmora
