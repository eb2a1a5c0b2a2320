/*
 * Tests loadSongSettings, which reads "<base>.txt" into the global songSettings and returns "" or
 * a message naming the file and the first key left short. It also covers
 * applySongSettingOverrides, endTickIsFallback, the songLengthKeysRead flags and songRenderValues.
 * The fixture gives each test its own directory, and load writes the text there before loading it.
 * The end tick follows (fade start + fade length) × 60 until it grows too long, and then falls
 * back to 24000. Stereo builds additionally check the pan defaults and the pan keys.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "common/common.h"
#include "playback/song_settings.h"
#include "song_builder.h"

namespace fs = std::filesystem;

namespace {

class SongSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    base_name_ = (directory_ / "song").string();
  }
  void TearDown() override {
    // Runs after every test of this fixture and of the parameterized fixtures derived from it,
    // before the directory goes.
    releaseScratchBlocks();
    fs::remove_all(directory_);
  }
  // Returns the loader's message. The player's loop count is what loopCount keeps when the file
  // gives no "* Loop"; the hostile cases below expect this default of 2.
  std::string load(const std::string& text, int pcm_voice_count = 8, int player_loop_count = 2) {
    write_test_file(base_name_ + ".txt", text);
    return loadSongSettings(base_name_, pcm_voice_count, player_loop_count);
  }
  fs::path directory_;
  std::string base_name_;
};

TEST_F(SongSettingsTest, AMissingFileKeepsEveryDefault) {
  // loopCount 3 comes from the player argument. The default fade of 9999 + 5 seconds would be
  // 600240 ticks, so endTick takes the fallback 24000.
  EXPECT_EQ(loadSongSettings(base_name_, 8, 3), "");
  EXPECT_EQ(songSettings.loopCount, 3);
  EXPECT_EQ(songSettings.fadeStartSeconds, 9999);
  EXPECT_EQ(songSettings.fadeSeconds, 5);
  EXPECT_EQ(songSettings.endTick, 24000);
}

TEST_F(SongSettingsTest, ReadsLoopAndFade) {
  EXPECT_EQ(load("* Loop\r\n5\r\n* Fade out start time\r\n100\r\n* Fade out time\r\n7\r\n"), "");
  EXPECT_EQ(songSettings.loopCount, 5);
  EXPECT_EQ(songSettings.fadeStartSeconds, 100);
  EXPECT_EQ(songSettings.fadeSeconds, 7);
  // (100 + 7) × 60 = 6420.
  EXPECT_EQ(songSettings.endTick, 107 * 60);
}

TEST_F(SongSettingsTest, TooFewValuesNamesTheKey) {
  EXPECT_EQ(load("* Fade out time\r\n"), base_name_ + ".txt: 設定数が不足しています : not enough settings : * Fade out time");
  // The '3' sits 7 bytes after the key start, inside the skipped span, so "* Loop" is left without
  // a value.
  EXPECT_EQ(load("* Loop 3"), base_name_ + ".txt: 設定数が不足しています : not enough settings : * Loop");
}

struct EndTickCase {
  const char* fade_start;
  const char* fade_length;
  std::int32_t expected_end_tick;
};

// Names the case in test listings.
void PrintTo(const EndTickCase& test, std::ostream* os) { *os << "fade " << test.fade_start << " + " << test.fade_length; }

class EndTickTest : public SongSettingsTest, public ::testing::WithParamInterface<EndTickCase> {};

TEST_P(EndTickTest, FollowsTheFadeAndFallsBackWhenTooLong) {
  const EndTickCase& test = GetParam();
  ASSERT_EQ(load(std::string("* Fade out start time\r\n") + test.fade_start + "\r\n* Fade out time\r\n" +
                 test.fade_length + "\r\n"),
            "");
  EXPECT_EQ(songSettings.endTick, test.expected_end_tick);
}

// 0 + 0 gives tick 0. 1190 + 9 = 1199 seconds gives 71940 ticks, while 1200 seconds (72000 ticks)
// already takes the fallback. The huge pair must fall back rather than overflow.
INSTANTIATE_TEST_SUITE_P(Fades, EndTickTest,
                         ::testing::Values(EndTickCase{"0", "0", 0}, EndTickCase{"1190", "9", 71940},
                                           EndTickCase{"1190", "10", 24000},
                                           EndTickCase{"99999999999999", "99999999999", 24000}));

// Values given for one run stand where the file's would: the same numbers give the same
// settings, end tick and fallback included, whatever the file says.
TEST_P(EndTickTest, OverridesFollowTheSameRule) {
  const EndTickCase& test = GetParam();
  ASSERT_EQ(load("* Loop\r\n7\r\n* Fade out start time\r\n30\r\n* Fade out time\r\n2\r\n"), "");
  SongSettingOverrides overrides;
  // The override fields are 32-bit, so the case strings are clamped to 2147483647 before they are
  // stored.
  overrides.fadeStartSeconds = static_cast<std::int32_t>(std::min(std::stoll(test.fade_start), 2147483647LL));
  overrides.fadeSeconds = static_cast<std::int32_t>(std::min(std::stoll(test.fade_length), 2147483647LL));
  // Only the fade fields are set, so loopCount must remain the file's 7.
  applySongSettingOverrides(overrides);
  EXPECT_EQ(songSettings.endTick, test.expected_end_tick);
  EXPECT_EQ(songSettings.loopCount, 7);  // not overridden: the file's
  // Across these cases the fallback flag holds exactly when the expected end tick is 24000.
  EXPECT_EQ(endTickIsFallback(songSettings), test.expected_end_tick == 24000);
}

TEST_F(SongSettingsTest, TellsWhichLengthKeysTheFileHeld) {
  ASSERT_EQ(load("* Fade out time\r\n3\r\n"), "");
  EXPECT_FALSE(songLengthKeysRead.loopCount);
  EXPECT_FALSE(songLengthKeysRead.fadeStartSeconds);
  EXPECT_TRUE(songLengthKeysRead.fadeSeconds);
  // The flags describe only the latest load: fadeSeconds reads false again because this file lacks
  // that key.
  ASSERT_EQ(load("* Loop\r\n0\r\n"), "");  // a default value still counts as the file's
  EXPECT_TRUE(songLengthKeysRead.loopCount);
  EXPECT_FALSE(songLengthKeysRead.fadeSeconds);
}

// Files that no one would write by hand: each is read without harm, to the values it holds or
// to the "not enough settings" message of the first key it leaves short.
struct HostileFileCase {
  const char* description;
  std::string text;
  std::string expected_error;
  std::int32_t expected_loop_count;
  std::int32_t expected_end_tick;
};

// Names the case in test listings.
void PrintTo(const HostileFileCase& test, std::ostream* os) { *os << test.description; }

class HostileSettingsFileTest : public SongSettingsTest, public ::testing::WithParamInterface<HostileFileCase> {};

TEST_P(HostileSettingsFileTest, IsReadWithoutHarm) {
  const HostileFileCase& test = GetParam();
  // A non-empty expectation is prefixed with the settings file's path, as loadSongSettings reports
  // it.
  EXPECT_EQ(load(test.text), test.expected_error.empty() ? "" : base_name_ + ".txt: " + test.expected_error);
  EXPECT_EQ(songSettings.loopCount, test.expected_loop_count);
  EXPECT_EQ(songSettings.endTick, test.expected_end_tick);
}

// Yields times × 246 bytes that hold neither a digit nor a star, so no value or key can start
// inside it.
std::string every_byte_but_digits_and_stars(int times) {
  std::string junk;
  for (int time = 0; time < times; ++time) {
    for (int byte = 0; byte < 256; ++byte) {
      if ((byte < '0' || byte > '9') && byte != '*') junk += static_cast<char>(byte);
    }
  }
  return junk;
}

constexpr std::size_t kMegabyte = 1 << 20;

// Loop 99999999999999999999 clamps to 2147483647. Both 4294967296 fade values clamp too, so their
// sum overflows the limit and endTick falls back. The 3 MiB prefix case ends at (100 + 0) × 60 =
// 6000. The 0xFF bytes after "* Loop" hold no digit, so that key is left short.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileSettingsFileTest,
    ::testing::Values(
        HostileFileCase{"a file of 0 bytes", "", "", 2, 24000},
        HostileFileCase{"keys without a single digit", "* Loop\r\nthree\r\n* Fade out time\r\nfive\r\n",
                        "設定数が不足しています : not enough settings : * Loop", 2, 24000},
        HostileFileCase{"binary junk without keys", every_byte_but_digits_and_stars(64), "", 2, 24000},
        HostileFileCase{"binary junk around the values",
                        "* Loop\r\n" + every_byte_but_digits_and_stars(1) + "7" + every_byte_but_digits_and_stars(1),
                        "", 7, 24000},
        HostileFileCase{"numbers beyond 32 bits",
                        "* Loop\r\n99999999999999999999\r\n* Fade out start time\r\n4294967296\r\n"
                        "* Fade out time\r\n4294967296\r\n",
                        "", 2147483647, 24000},
        HostileFileCase{"several megabytes before the keys",
                        std::string(3 * kMegabyte, 'x') + "* Loop\r\n4\r\n* Fade out start time\r\n100\r\n* Fade out time\r\n0\r\n",
                        "", 4, 100 * 60},
        HostileFileCase{"several megabytes of junk after a key", "* Loop\r\n" + std::string(3 * kMegabyte, '\xFF'),
                        "設定数が不足しています : not enough settings : * Loop", 2, 24000}));

// Every value the driver renders with comes from its own field: each source below holds a
// different number.
TEST(SongRenderValuesTest, TakesEachValueFromItsOwnSetting) {
  // Each source field gets a distinct number, so any value taken from the wrong field fails its
  // own check.
  const PlaybackSettings playback{.masterVolume = 11, .loopCount = 12, .psgVolume = 13, .fmVolume = 14, .pcmVolume = 15};
  SongSettings settings{};
  settings.loopCount = 21;
  settings.fadeStartSeconds = 22;
  settings.fadeSeconds = 23;
  settings.endTick = 24;
#if ZUWIN_STEREO
  // The pan arrays start at 100, 200, 300 and 400 and count upward, keeping every entry distinct
  // from the volumes and from each other.
  std::iota(std::begin(settings.psgPan), std::end(settings.psgPan), 100);
  std::iota(std::begin(settings.fmPan), std::end(settings.fmPan), 200);
  std::iota(std::begin(settings.fmDrumsPan), std::end(settings.fmDrumsPan), 300);
  std::iota(std::begin(settings.pcmPan), std::end(settings.pcmPan), 400);
#endif
  const SongRenderValues values = songRenderValues(playback, settings);
  EXPECT_EQ(values.master_volume, 11);
  EXPECT_EQ(values.psg_volume, 13);
  EXPECT_EQ(values.fm_volume, 14);
  EXPECT_EQ(values.pcm_volume, 15);
  EXPECT_EQ(values.loop_count, 21);  // the song's, which the player's default only fills in
  EXPECT_EQ(values.fade_start_seconds, 22);
  EXPECT_EQ(values.fade_seconds, 23);
  EXPECT_EQ(values.end_tick, 24);
#if ZUWIN_STEREO
  EXPECT_TRUE(std::equal(std::begin(values.psg_pan), std::end(values.psg_pan), std::begin(settings.psgPan)));
  EXPECT_TRUE(std::equal(std::begin(values.fm_pan), std::end(values.fm_pan), std::begin(settings.fmPan)));
  EXPECT_TRUE(std::equal(std::begin(values.fm_drums_pan), std::end(values.fm_drums_pan), std::begin(settings.fmDrumsPan)));
  EXPECT_TRUE(std::equal(std::begin(values.pcm_pan), std::end(values.pcm_pan), std::begin(settings.pcmPan)));
#endif
}

#if ZUWIN_STEREO

std::vector<std::int32_t> pcm_pans() {
  // Copies the global pcmPan so whole arrays compare with EXPECT_EQ.
  return std::vector<std::int32_t>(std::begin(songSettings.pcmPan), std::end(songSettings.pcmPan));
}

TEST_F(SongSettingsTest, DefaultPansOfTheStereoBuild) {
  ASSERT_EQ(loadSongSettings(base_name_, 8, 2), "");
  EXPECT_EQ(std::vector<std::int32_t>(std::begin(songSettings.psgPan), std::end(songSettings.psgPan)),
            (std::vector<std::int32_t>{100, 33, 100, 100, 33, 100}));
  // fmPan holds two values per index: entry 3 defaults to (0, 4) and entry 15 starts with 4.
  EXPECT_EQ(songSettings.fmPan[2 * 3], 0);
  EXPECT_EQ(songSettings.fmPan[2 * 3 + 1], 4);
  EXPECT_EQ(songSettings.fmPan[2 * 15], 4);
  EXPECT_EQ(std::vector<std::int32_t>(std::begin(songSettings.fmDrumsPan), std::end(songSettings.fmDrumsPan)),
            (std::vector<std::int32_t>{0, 3, 2, 0, 0, 2, 0, 0, 3, 0}));
}

struct PcmPanCase {
  int pcm_voice_count;
  std::vector<std::int32_t> expected;
};

// Names the case in test listings.
void PrintTo(const PcmPanCase& test, std::ostream* os) { *os << test.pcm_voice_count << " voices"; }

class PcmPanDefaultTest : public SongSettingsTest, public ::testing::WithParamInterface<PcmPanCase> {};

// Pairs the song's voices do not use are silent, whatever the song before set.
TEST_P(PcmPanDefaultTest, SpreadsTheSongsVoicesFromLeftToRight) {
  // The first load fills every PCM pan with 9. The second base name has no .txt, so the defaults
  // alone must replace all sixteen 9s, unused pairs included.
  ASSERT_EQ(load("* PCM PAN\r\n9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9\r\n"), "");
  ASSERT_EQ(loadSongSettings(base_name_ + "-without-settings", GetParam().pcm_voice_count, 2), "");
  EXPECT_EQ(pcm_pans(), GetParam().expected);
}

// Each pair is (left, right). Eight voices run (100, 30) … (100, 100), (76, 100) … (30, 100);
// three voices give (100, 30), (100, 100), (30, 100) and zeros after them. Fifteen voices step by
// 10 but stop after eight pairs.
INSTANTIATE_TEST_SUITE_P(
    VoiceCounts, PcmPanDefaultTest,
    ::testing::Values(
        PcmPanCase{8, {100, 30, 100, 53, 100, 76, 100, 100, 100, 100, 76, 100, 53, 100, 30, 100}},
        PcmPanCase{3, {100, 30, 100, 100, 30, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        PcmPanCase{1, {30, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        PcmPanCase{0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // A 4-bit header count above 8: only the eight pairs that exist are filled.
        PcmPanCase{15, {100, 30, 100, 40, 100, 50, 100, 60, 100, 70, 100, 80, 100, 90, 100, 100}}));

TEST_F(SongSettingsTest, PanKeysOverrideTheDefaults) {
  // Commas separate the values as well as spaces do.
  ASSERT_EQ(load("* PSG PAN\r\n1 2 3 4 5 6\r\n* FM DRUMS PAN\r\n1,2,3,4,5,6,7,8,9,10\r\n"), "");
  EXPECT_EQ(songSettings.psgPan[5], 6);
  EXPECT_EQ(songSettings.fmDrumsPan[9], 10);
}

TEST_F(SongSettingsTest, AShortPanKeyStopsTheSearch) {
  // "* FM PAN" needs more than three values. The load stops at that key, so "* Loop" is never
  // reached.
  EXPECT_EQ(load("* FM PAN\r\n1 2 3\r\n* Loop\r\n5\r\n"), base_name_ + ".txt: 設定数が不足しています : not enough settings : * FM PAN");
  EXPECT_EQ(songSettings.fmPan[2], 3);  // values read before the shortfall stay
  EXPECT_EQ(songSettings.loopCount, 2);  // later keys are not read
}

#else

// The mono build has no pans: their keys are never searched, even when too short.
TEST_F(SongSettingsTest, TheMonoBuildIgnoresPanKeys) {
  // The short "* FM PAN" causes no error, and "* Loop" after it is still read.
  EXPECT_EQ(load("* FM PAN\r\n1 2 3\r\n* Loop\r\n5\r\n"), "");
  EXPECT_EQ(songSettings.loopCount, 5);
}

#endif

}  // namespace
