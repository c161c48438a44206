#include "accelerator.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

constexpr unsigned S = Accelerator::Super, C = Accelerator::Control, A = Accelerator::Alt,
                   Sh = Accelerator::Shift;

#ifdef __APPLE__
constexpr unsigned kCmdOrCtrl = S;
#else
constexpr unsigned kCmdOrCtrl = C;
#endif

TEST(Accelerator, AcceptedTexts) {
  struct {
    const char* text;
    Accelerator expected;
  } cases[] = {
      // What the settings dialog records.
      {"Command+Control+G", {S | C, "KeyG"}},
      {"Super+Control+Alt+Shift+5", {S | C | A | Sh, "Digit5"}},
      {"F5", {0, "F5"}},
      {"Shift+F12", {Sh, "F12"}},
      {"Control+F24", {C, "F24"}},
      {"Alt+Space", {A, "Space"}},
      {"Control+Minus", {C, "Minus"}},
      {"Control+ArrowUp", {C, "ArrowUp"}},
      {"Control+Numpad1", {C, "Numpad1"}},
      {"Control+NumpadAdd", {C, "NumpadAdd"}},
      {"Control+BracketLeft", {C, "BracketLeft"}},
      {"Control+IntlBackslash", {C, "IntlBackslash"}},
      // Spellings by hand.
      {"cmd+ctrl+g", {S | C, "KeyG"}},
      {"META+option+keyg", {S | A, "KeyG"}},
      {"Control+KeyZ", {C, "KeyZ"}},
      {"Control+Digit0", {C, "Digit0"}},
      {"Control+0", {C, "Digit0"}},
      {"CommandOrControl+Shift+P", {kCmdOrCtrl | Sh, "KeyP"}},
      {"CmdOrCtrl+up", {kCmdOrCtrl, "ArrowUp"}},
      {"Alt+Left", {A, "ArrowLeft"}},
      {"Control+pagedown", {C, "PageDown"}},
      {"f1", {0, "F1"}},
      // Blanks around parts, any order, a repeated modifier counts once.
      {"  Command + Control +G ", {S | C, "KeyG"}},
      {"\tControl+\u00a0G", {C, "KeyG"}},
      {"G+Control", {C, "KeyG"}},
      {"Control+Ctrl+G", {C, "KeyG"}},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(*a, c.expected) << c.text;
    // The canonical text reads back as the same accelerator.
    EXPECT_EQ(parse_accelerator(accelerator_to_string(*a)), *a) << c.text;
  }
  EXPECT_EQ(accelerator_to_string(*parse_accelerator("shift+alt+ctrl+cmd+g")), "Super+Control+Alt+Shift+KeyG");
  EXPECT_EQ(accelerator_to_string(*parse_accelerator("F5")), "F5");
}

TEST(Accelerator, RefusedTexts) {
  struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "empty shortcut"},
      {"   ", "empty shortcut"},
      {"Command+", "empty key after '+'"},
      {"Command++G", "empty key after '+'"},
      {"Control+ +G", "empty key after '+'"},
      {"+G", "empty key before '+'"},
      {"Command", "no key, only modifiers"},
      {"Command+Control+Shift", "no key, only modifiers"},
      {"Control+G+H", "more than one key: 'G' and 'H'"},
      {"Control+ g +KeyH", "more than one key: 'g' and 'KeyH'"},
      {"Control+Foo", "unknown key 'Foo'"},
      {"Hyper+G", "unknown key 'Hyper'"},
      {"Control+F0", "unknown key 'F0'"},
      {"Control+F25", "unknown key 'F25'"},
      {"Control+F05", "unknown key 'F05'"},
      {"Control+Key1", "unknown key 'Key1'"},
      {"Control+GG", "unknown key 'GG'"},
      {"Control+ShiftLeft", "unknown key 'ShiftLeft'"},
      {"Control+Plus", "unknown key 'Plus'"},
      {"Control+\u00e9", "unknown key '\u00e9'"},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_FALSE(a) << c.text << " gave " << accelerator_to_string(*a);
    EXPECT_EQ(a.error(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace velmora
