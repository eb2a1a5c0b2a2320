#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/text_encoding.h"

namespace {

// Song titles are Shift_JIS as Windows writes it (code page 932); the programs print them as
// UTF-8.
TEST(TitleTextTest, ShiftJisBecomesUtf8) {
  EXPECT_EQ(shiftJisToUtf8("\x83\x65\x83\x58\x83\x67\x8B\xC8"), "テスト曲");
  EXPECT_EQ(shiftJisToUtf8("Zu-Win \x81\x40"), "Zu-Win 　");
  EXPECT_EQ(shiftJisToUtf8(""), "");
}

// Codes that only the Windows form has, such as the circled digits and the wave dash.
TEST(TitleTextTest, TheWindowsCodesConvertToo) {
  EXPECT_EQ(shiftJisToUtf8("\x87\x40\x81\x60"), "①～");
}

TEST(TitleTextTest, BytesThatStartNoCharacterBecomeQuestionMarks) {
  EXPECT_EQ(shiftJisToUtf8("A\x85\x40" "B"), "A?@B");
  EXPECT_EQ(shiftJisToUtf8("AB\x83"), "AB?");
}

struct PrintableCase {
  const char* description;
  std::string text;
  bool terminal_uses_utf8;
  std::string printed;
};

void PrintTo(const PrintableCase& test, std::ostream* os) { *os << test.description; }

class PrintableTitleTest : public ::testing::TestWithParam<PrintableCase> {};

// Titles come from files: nothing in them may reach the terminal as a control sequence or as
// bytes it cannot show.
TEST_P(PrintableTitleTest, EscapesWhatTheTerminalCannotShow) {
  EXPECT_EQ(printableShiftJis(GetParam().text, GetParam().terminal_uses_utf8), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, PrintableTitleTest,
    ::testing::Values(PrintableCase{"Japanese on a UTF-8 terminal", "\x83\x65\x83\x58\x83\x67 A", true, "テスト A"},
                      PrintableCase{"Japanese on an ASCII terminal", "\x83\x65" "A", false, "\\x83\\x65A"},
                      PrintableCase{"an escape sequence", "\x1b[2J\x07", true, "\\x1b[2J\\x07"},
                      PrintableCase{"a lead byte before a space", "\x8f Z", true, "\\x8f Z"},
                      PrintableCase{"a lead byte at the end", "Z\x8f", true, "Z\\x8f"},
                      PrintableCase{"a byte that begins no character", "\xa0\xfd", true, "\\xa0\\xfd"}));

TEST(PrintableTextTest, KeepsUtf8AndEscapesEverythingElse) {
  EXPECT_EQ(printableText("song.zu : ファイルが見つかりません"), "song.zu : ファイルが見つかりません");
  EXPECT_EQ(printableText("dir/\x8f\x40NAME.zup"), "dir/\\x8f@NAME.zup");
  EXPECT_EQ(printableText("a\x1b]0;title\x07" "b"), "a\\x1b]0;title\\x07b");
  EXPECT_EQ(printableText("\xc2\x9b"), "\\xc2\\x9b");  // the one-character control sequence introducer
  EXPECT_EQ(printableText("\xe3\x81"), "\\xe3\\x81");  // a character cut short
}

}  // namespace
