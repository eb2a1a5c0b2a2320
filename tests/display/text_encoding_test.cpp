#include <gtest/gtest.h>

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

}  // namespace
