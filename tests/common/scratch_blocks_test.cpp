/*
 * Checks the scratch block pool. takeScratchBlock hands out zero-filled blocks and counts them,
 * and releaseScratchBlocks frees all of them at once. Requests past kMaxScratchBlocks, of zero
 * bytes or of SIZE_MAX get null and add nothing to the count.
 */
#include <gtest/gtest.h>

#include "common/common.h"

namespace {

class ScratchBlocksTest : public ::testing::Test {
 protected:
  // Releasing here keeps blocks left by a failed assertion from counting in the next test.
  void TearDown() override { releaseScratchBlocks(); }
};

TEST_F(ScratchBlocksTest, BlocksAreZeroFilledAndReleasedTogether) {
  std::uint8_t* first = takeScratchBlock(100);
  std::uint8_t* second = takeScratchBlock(5000);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first[99], 0);
  EXPECT_EQ(second[4999], 0);
  EXPECT_EQ(outstandingScratchBlocks(), 2u);
  releaseScratchBlocks();
  EXPECT_EQ(outstandingScratchBlocks(), 0u);
}

TEST_F(ScratchBlocksTest, RefusesMoreBlocksThanTheListHolds) {
  for (std::size_t index = 0; index < kMaxScratchBlocks; ++index) ASSERT_NE(takeScratchBlock(1), nullptr);
  EXPECT_EQ(takeScratchBlock(1), nullptr);
  releaseScratchBlocks();
  EXPECT_NE(takeScratchBlock(1), nullptr);
}

TEST_F(ScratchBlocksTest, RefusesEmptyAndImpossibleRequests) {
  EXPECT_EQ(takeScratchBlock(0), nullptr);
  EXPECT_EQ(takeScratchBlock(SIZE_MAX), nullptr);
  EXPECT_EQ(outstandingScratchBlocks(), 0u);
}

}  // namespace
