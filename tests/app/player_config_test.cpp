/*
 * Tests loadPlayerConfig, which reads a file of "* Key" lines, each followed by a value line, into
 * the global playerSettings and returns an error text. It also tests checkPlaybackSettings, which
 * names one out-of-range playback value. Each parameterised case writes its text (or no file) into
 * a fresh directory, resets playerSettings to defaults, loads it, and compares the error and eight
 * fields with an expected value built by settings_with. The cases cover out-of-range and modulo
 * rules, missing values, and huge or binary input.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <optional>
#include <string>

#include "app/player_config.h"
#include "common/common.h"
#include "song_builder.h"

namespace {

// expected holds the settings after loading; expected_error is the exact text loadPlayerConfig
// must return, empty when it succeeds.
struct ConfigCase {
  const char* description;
  std::optional<std::string> text;  // none: no file at all
  PlayerSettings expected;
  std::string expected_error;
};

// Names the case in test listings.
void PrintTo(const ConfigCase& test, std::ostream* os) { *os << test.description; }

// Each case gets its own directory, removed in TearDown, so a file written by one case can never
// reach another.
class PlayerConfigTest : public ::testing::TestWithParam<ConfigCase> {
 protected:
  void SetUp() override { directory_ = make_test_directory("PlayerConfigTest"); }
  void TearDown() override {
    releaseScratchBlocks();
    std::filesystem::remove_all(directory_);
  }
  std::filesystem::path directory_;
};

// Builds default settings with one int32 field changed, named by a pointer to member, so each case
// spells out only how it differs from the defaults.
PlayerSettings settings_with(std::int32_t PlayerSettings::*field, std::int32_t value) {
  PlayerSettings settings;
  settings.*field = value;
  return settings;
}

// The same with two fields changed, for the case where both masterVolume and displayColor move.
PlayerSettings settings_with(std::int32_t PlayerSettings::*field, std::int32_t value,
                             std::int32_t PlayerSettings::*second_field, std::int32_t second_value) {
  PlayerSettings settings = settings_with(field, value);
  settings.*second_field = second_value;
  return settings;
}

TEST_P(PlayerConfigTest, ReadsKeysAndChecksThem) {
  const ConfigCase& test = GetParam();
  SCOPED_TRACE(test.description);
  const std::string path = (directory_ / "Zu-Win_config.txt").string();
  // No text means no file is written, which covers the case where the configuration file is
  // missing.
  if (test.text) write_test_file(path, *test.text);
  // loadPlayerConfig writes into the global playerSettings, so each case resets it to start from
  // the defaults.
  playerSettings = PlayerSettings{};
  EXPECT_EQ(loadPlayerConfig(path), test.expected_error);
  const PlayerSettings& read = playerSettings;
  EXPECT_EQ(read.wavExportInitial, test.expected.wavExportInitial);
  EXPECT_EQ(read.displayFix, test.expected.displayFix);
  EXPECT_EQ(read.masterVolume, test.expected.masterVolume);
  EXPECT_EQ(read.loopCount, test.expected.loopCount);
  EXPECT_EQ(read.psgVolume, test.expected.psgVolume);
  EXPECT_EQ(read.fmVolume, test.expected.fmVolume);
  EXPECT_EQ(read.pcmVolume, test.expected.pcmVolume);
  EXPECT_EQ(read.displayColor, test.expected.displayColor);
}

// Out-of-range Display Fix keeps its default, while Display Color is taken modulo 3 (5 gives 2).
// Oversized numbers saturate to 2147483647 first, so that colour becomes 2147483647 % 3 = 1.
// Volumes are stored unchecked here, and a key whose value has no digit yields the "not enough
// settings" error.
INSTANTIATE_TEST_SUITE_P(
    Files, PlayerConfigTest,
    ::testing::Values(
        ConfigCase{"no file: every default", std::nullopt, PlayerSettings{}, ""},
        ConfigCase{"WAV export off", "* BMP Export\r\n0\r\n", settings_with(&PlayerSettings::wavExportInitial, 0), ""},
        ConfigCase{"display fix out of range", "* Display Fix\r\n9\r\n", PlayerSettings{}, ""},
        ConfigCase{"colour scheme modulo 3", "* Display Color\r\n5\r\n", settings_with(&PlayerSettings::displayColor, 2), ""},
        ConfigCase{"volumes are not checked here", "* Master Volume\r\n900\r\n",
                   settings_with(&PlayerSettings::masterVolume, 900), ""},
        ConfigCase{"loop only", "* Loop\r\n5\r\n", settings_with(&PlayerSettings::loopCount, 5), ""},
        ConfigCase{"a key without a value", "* FM Volume\r\n50\r\n* PCM Volume\r\n",
                   settings_with(&PlayerSettings::fmVolume, 50),
                   "設定数が不足しています : not enough settings : * PCM Volume"},
        // Files that no one would write by hand.
        ConfigCase{"a file of 0 bytes", "", PlayerSettings{}, ""},
        ConfigCase{"keys without a single digit", "* Display Fix\r\nsix\r\n", PlayerSettings{},
                   "設定数が不足しています : not enough settings : * Display Fix"},
        ConfigCase{"binary junk", std::string("\x00\x01\xFE\xFF\x1B[2J\r\n\t", 11) + std::string(4096, '\x80'),
                   PlayerSettings{}, ""},
        ConfigCase{"numbers beyond 32 bits saturate before the checks",
                   "* Display Fix\r\n99999999999\r\n* Master Volume\r\n4294967296\r\n* Display Color\r\n99999999999\r\n",
                   settings_with(&PlayerSettings::masterVolume, 2147483647, &PlayerSettings::displayColor, 2147483647 % 3), ""},
        ConfigCase{"several megabytes before a key", std::string(3 << 20, ' ') + "* Loop\r\n7\r\n",
                   settings_with(&PlayerSettings::loopCount, 7), ""},
        ConfigCase{"several megabytes of junk after a key", "* PCM Volume\r\n" + std::string(3 << 20, '\xFF'),
                   PlayerSettings{}, "設定数が不足しています : not enough settings : * PCM Volume"}));

// Loop 21 is reported before PCM volume 501, so loop is checked first; once both are back in
// range, master volume -1 is reported.
TEST(PlaybackSettingsTest, ReportsTheFirstValueOutOfRange) {
  PlayerSettings settings;
  EXPECT_EQ(checkPlaybackSettings(settings), "");
  settings.pcmVolume = 501;
  settings.loopCount = 21;
  EXPECT_EQ(checkPlaybackSettings(settings), "ループ回数が範囲外です ( 0-20 ) : Loop count out of range");
  settings.loopCount = 20;
  EXPECT_EQ(checkPlaybackSettings(settings), "PCM音量が範囲外です ( 0-500 ) : PCM volume out of range");
  settings.pcmVolume = 0;
  settings.masterVolume = -1;
  EXPECT_EQ(checkPlaybackSettings(settings), "マスターボリュームが範囲外です ( 0-500 ) : Master volume out of range");
}

}  // namespace
