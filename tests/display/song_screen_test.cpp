#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/common.h"
#include "driver/sound_driver.h"
#include "playback/song_export.h"
#include "screen_reading.h"
#include "song_builder.h"

namespace {

// Loading a song as Play does sets up the screen and shows the song's short name before any
// file is read, and its title once the header has been read.
class SongScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_test_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    clear_screen();
    put_text(0, 5, "left over from before");
  }

  void TearDown() override {
    request(kReleaseRequest, tick_, "");
    releaseScratchBlocks();
    std::filesystem::remove_all(directory_);
  }

  std::string load(const std::string& name, const SongBuilder* song) {
    if (song != nullptr) write_test_file(directory_ / name, song->bytes());
    clearErrorText();
    loadAndShowSong((directory_ / name).string(), playback_.masterVolume);
    return std::string(errorText());
  }

  std::filesystem::path directory_;
  PlaybackSettings playback_;
  int tick_ = 0;
};

TEST_F(SongScreenTest, ALoadDrawsTheInitialScreenTheShortNameAndTheTitle) {
  playback_.masterVolume = 120;
  SongBuilder song;
  song.title = "\x82\xA0\x83\x41";  // あア
  ASSERT_EQ(load("tune.zu", &song), "");
  EXPECT_EQ(text_at(0, 1, 22), "| 000:00:00 vol 120% |");
  EXPECT_EQ(text_at(0, 5, 8), "        ");
  EXPECT_EQ(text_at(0, 23, 12), "TUNE        ");
  EXPECT_EQ(title_cell(0), cell_of_glyph(title_glyph_code(0x82, 0xA0)));
  EXPECT_EQ(title_cell(1), cell_of_glyph(title_glyph_code(0x83, 0x41)));
  for (int index = 2; index < 21; ++index) EXPECT_EQ(title_cell(index), std::string(128, '.')) << "cell " << index;
}

// 21 full-width spaces give an empty title string, and 21 blank glyphs are still drawn.
TEST_F(SongScreenTest, ATitleOfFullWidthSpacesIsEmptyButStillDrawn) {
  put_text(12, 23, std::string(28, 'X'));
  SongBuilder song;
  ASSERT_EQ(load("tune.zu", &song), "");
  EXPECT_EQ(sound_driver.song.title, "");
  for (int index = 0; index < 21; ++index) EXPECT_EQ(title_cell(index), std::string(128, '.')) << "cell " << index;
}

// A name (without its extension) longer than 16 characters shows 8 characters from its
// 16th-last one on.
TEST_F(SongScreenTest, ALongFileNameShowsEightCharactersFromThe16thLast) {
  SongBuilder song;
  ASSERT_EQ(load("a_very_long_file_name_123.zu", &song), "");
  EXPECT_EQ(text_at(0, 23, 8), "NG_FILE_");
}

TEST_F(SongScreenTest, AFailedLoadHasAlreadyShownTheScreenAndTheName) {
  EXPECT_NE(load("absent.zu", nullptr), "");
  EXPECT_EQ(text_at(0, 0, 22), "| vo-rodivu win 1.16 |");
  EXPECT_EQ(text_at(0, 5, 8), "        ");
  EXPECT_EQ(text_at(0, 23, 8), "ABSENT  ");
}

// The title is drawn as soon as the header is read: a companion file that cannot be read
// afterwards does not take it back.
TEST_F(SongScreenTest, AMissingCompanionFileLeavesTheTitleShown) {
  SongBuilder song;
  song.title = "\x82\xA0";  // あ
  song.companion_name = "NOTTHERE";
  song.samples = {{1}};
  EXPECT_NE(load("tune.zu", &song), "");
  EXPECT_EQ(text_at(0, 23, 8), "TUNE    ");
  EXPECT_EQ(title_cell(0), cell_of_glyph(title_glyph_code(0x82, 0xA0)));
}

// A file too short to hold a header has no title: the title of the song loaded before it is
// not drawn again.
TEST_F(SongScreenTest, AFileShorterThanTheHeaderDrawsNoTitle) {
  SongBuilder earlier;
  earlier.title = "\x82\xA0";  // あ
  ASSERT_EQ(load("earlier.zu", &earlier), "");
  write_test_file(directory_ / "short.zu", std::vector<std::uint8_t>(56, 0x40));
  EXPECT_NE(load("short.zu", nullptr), "");
  EXPECT_EQ(text_at(0, 23, 8), "SHORT   ");
  const std::string shown = title_cell(0);
  init_screen(playback_.masterVolume);
  EXPECT_EQ(shown, title_cell(0));  // as the screen was set up, without a title
}

}  // namespace
