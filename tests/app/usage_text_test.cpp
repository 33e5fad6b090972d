// The help's layout (WrappedUsageText): text broken into lines of at most a
// width of terminal columns, under a column of the option; Chinese and
// Japanese, written without blanks, fill their lines and break between their
// characters but never before closing punctuation or after opening one;
// Korean and every other script break at blanks.
#include <gtest/gtest.h>

#include <string>

#include "app/option_texts.h"

namespace {

TEST(UsageText, LinesFitTheirWidthAndBreakWhereTheScriptAllows) {
  struct Case {
    const wchar_t* text;
    const char* column;
    std::size_t width;
    const char* expected;
  };
  const Case cases[] = {
      {L"aaa bbb ccc", "ab", 10, "abaaa bbb\n  ccc\n"},
      {L"abcdefgh", "", 5, "abcde\nfgh\n"},  // longer than a line: cut
      {L"あいうえお、かきくけこ。さしす", "", 10, "あいうえ\nお、かきく\nけこ。さし\nす\n"},
      {L"あいう「えお」", "", 8, "あいう\n「えお」\n"},
      {L"見る DIR です", "", 8, "見る DIR\nです\n"},
      {L"가나다 라마바 사아자", "", 10, "가나다\n라마바\n사아자\n"},
      // The column's width, not its bytes, indents the lines after the first.
      {L"aaaa bbbb cccc", "  -журнал  ", 20, "  -журнал  aaaa bbbb\n           cccc\n"},
      {L"aaaa bbbb", "  -ログ  ", 15, "  -ログ  aaaa\n         bbbb\n"},
  };
  for (const Case& c : cases) {
    const std::string out = WrappedUsageText(c.text, c.column, c.width);
    EXPECT_EQ(out, c.expected) << c.column << "|" << c.width;
  }
  EXPECT_EQ(TerminalColumns("a日本語ö한"), 1u + 6u + 1u + 2u);
}

}  // namespace
