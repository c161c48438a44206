#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(Utf8, TrimRemovesEveryUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\n\v\f\r\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y\u3000 "), "x y");
  EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim(" \u00a0 "), "");
  EXPECT_EQ(trim("\xff "), "\xff");  // invalid bytes are kept, not trimmed
}

TEST(Utf8, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(split_white_space("ssh\u00a0 -i\t/k/id "), (std::vector<std::string_view>{"ssh", "-i", "/k/id"}));
  EXPECT_TRUE(split_white_space(" \u3000 ").empty());
  EXPECT_EQ(split_white_space("a\xff" "b c"), (std::vector<std::string_view>{"a\xff" "b", "c"}));
}

TEST(Utf8, CheckingLossyTextAndLowerCase) {
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
  EXPECT_EQ(utf8_lossy("\xe2\x82"), "\uFFFD");  // a cut sequence is one replacement
  EXPECT_TRUE(is_valid_utf8("\u00e9\u4e2d\U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(to_lower_utf8("/Users/ME/\u00c9t\u00c9"), "/users/me/\u00e9t\u00e9");
}

// What a terminal would act on is written out; what it only shows stays, backslashes too.
TEST(Utf8, HiddenControlsBecomeVisibleEscapes) {
  EXPECT_EQ(escape_hidden_controls("\t\n\r\x1b[31m\x01\x1f\x7f\u0085\u009f\u202a\u202e\u2066\u2069"),
            "\\t\\n\\r\\e[31m\\x01\\x1f\\x7f\\u{85}\\u{9f}\\u{202a}\\u{202e}\\u{2066}\\u{2069}");
  EXPECT_EQ(escape_hidden_controls(std::string("a\0b", 3)), "a\\x00b");
  EXPECT_EQ(escape_hidden_controls("C:\\x \u00a0\u2029\u202f\u206a\u00e9 \xff"), "C:\\x \u00a0\u2029\u202f\u206a\u00e9 \uFFFD");
}

TEST(Utf8, CountsCharactersNotBytes) {
  std::string text = "\u00e9\u4e2d\U0001F600z";  // 2 + 3 + 4 + 1 bytes
  EXPECT_EQ(utf8_prefix_bytes(text, 3), 9u);
  EXPECT_EQ(utf8_prefix_bytes(text, 4), std::nullopt);  // exactly four characters: nothing to cut
  EXPECT_EQ(utf8_first_chars(text, 2), "\u00e9\u4e2d");
  EXPECT_EQ(utf8_first_chars(text, 10), text);
  EXPECT_EQ(utf8_first_chars("", 0), "");
}

}  // namespace
}  // namespace velmora
