/*
 * Checks the channel helpers: each display row's option name and title, the parsing of a comma
 * list into a row set, and how mute and solo sets combine into the unheard set and change on a
 * click or shift-click. Parsing ignores case and the spaces around names, and it merges
 * duplicates. An empty list, an empty item, an unknown name or a number out of range yields no
 * set.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "playback/channel_set.h"

namespace {

ChannelSet rows(std::initializer_list<int> list) {
  ChannelSet set = 0;
  for (const int row : list) set |= ChannelSet{1} << row;
  return set;
}

TEST(ChannelNamesTest, EveryRowHasItsOptionNameAndTitle) {
  const std::pair<int, std::pair<const char*, const char*>> expected[] = {
      {0, {"psg-a", "PSG A"}}, {2, {"psg-c", "PSG C"}}, {3, {"fm1", "FM 1"}},
      {11, {"fm9", "FM 9"}},   {12, {"pcm1", "PCM 1"}}, {19, {"pcm8", "PCM 8"}},
  };
  for (const auto& [row, names] : expected) {
    EXPECT_EQ(channelOptionName(row), names.first);
    EXPECT_EQ(channelTitle(row), names.second);
  }
}

struct ListCase {
  const char* list;
  std::optional<ChannelSet> channels;
};

// Lets gtest show a case as its quoted list in failure output.
void PrintTo(const ListCase& test, std::ostream* os) { *os << '"' << test.list << '"'; }

class ChannelListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ChannelListTest, ParsesTheNamedChannels) { EXPECT_EQ(parseChannelList(GetParam().list), GetParam().channels); }

INSTANTIATE_TEST_SUITE_P(
    Lists, ChannelListTest,
    ::testing::Values(ListCase{"fm1", rows({3})}, ListCase{"psg-a,pcm8", rows({0, 19})},
                      ListCase{"FM9, Psg-B ,pcm1", rows({11, 1, 12})}, ListCase{"fm1,fm1", rows({3})},
                      ListCase{"", std::nullopt}, ListCase{"fm1,", std::nullopt}, ListCase{"fm10", std::nullopt},
                      ListCase{"fm0", std::nullopt}, ListCase{"pcm9", std::nullopt}, ListCase{"psg-d", std::nullopt},
                      ListCase{"psg a", std::nullopt}));

TEST(UnheardChannelsTest, SoloLeavesEveryOtherChannelUnheardAndMuteStillApplies) {
  EXPECT_EQ(unheardChannels(0, 0), 0u);
  EXPECT_EQ(unheardChannels(rows({3}), 0), rows({3}));
  EXPECT_EQ(unheardChannels(0, rows({3, 4})), kEveryChannel & ~rows({3, 4}));
  // With solo {3, 4} and 3 muted, everything but 4 is unheard, because the mute still applies
  // inside the solo.
  EXPECT_EQ(unheardChannels(rows({3}), rows({3, 4})), kEveryChannel & ~rows({4}));
}

TEST(ChannelClickTest, AClickTogglesAndAShiftClickSolosOrEndsTheSolo) {
  EXPECT_EQ(channelsAfterMuteClick(0, 5), rows({5}));
  EXPECT_EQ(channelsAfterMuteClick(rows({5, 6}), 5), rows({6}));
  const ChannelSet onlyFive = kEveryChannel & ~rows({5});
  EXPECT_EQ(channelsAfterSoloClick(rows({1}), 5), onlyFive);
  // A shift-click on the row already soloed ends the solo; on another row it moves the solo there.
  EXPECT_EQ(channelsAfterSoloClick(onlyFive, 5), 0u);
  EXPECT_EQ(channelsAfterSoloClick(onlyFive, 6), kEveryChannel & ~rows({6}));
}

}  // namespace
