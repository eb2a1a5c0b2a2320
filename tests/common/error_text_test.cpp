/*
 * Checks that the error text keeps the last message set until it is cleared, and that a message
 * too long to keep is cut at a whole UTF-8 character.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/common.h"

namespace {

TEST(ErrorTextTest, HoldsTheLastMessageUntilCleared) {
  clearErrorText();
  EXPECT_TRUE(errorTextIsEmpty());
  setErrorText(kReadErrorMessage);
  EXPECT_FALSE(errorTextIsEmpty());
  EXPECT_EQ(errorText(), kReadErrorMessage);
  clearErrorText();
  EXPECT_EQ(errorText(), "");
}

TEST(ErrorTextTest, CutsAnOverlongMessageWithoutSplittingACharacter) {
  // "あ" is three bytes in UTF-8; 4095 bytes would split the 1366th.
  std::string message;
  // 2000 characters make 6000 bytes.
  for (int index = 0; index < 2000; ++index) message += "あ";
  setErrorText(message);
  EXPECT_EQ(errorText().size(), 1365u * 3);
  EXPECT_EQ(errorText(), message.substr(0, 1365 * 3));
}

}  // namespace
