#include <algorithm>
#include <string>

#include "driver_fixture.h"
#include "synth/opll_chip.h"

namespace {

using FmPostProcessingTest = DriverTest;

const DisplayRow& row_of_tick(int tick, int row) { return sound_driver.frames[tick].rows[row]; }

std::string name_of(const DisplayRow& row) { return std::string(row.name, 4); }

TEST_F(FmPostProcessingTest, PsgRows) {
  SongBuilder song;
  // Channel A: period 0x0FE (about 440 Hz), volume 15. Channel B: envelope mode at volume 0.
  // Channel C: period 0 shows no note.
  song.command({0x40, 0xFE, 0x41, 0x00, 0x48, 0x0F, 0x42, 0xFE, 0x49, 0x10, 0x4A, 0x08}).end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(1), 0);
  EXPECT_EQ(name_of(row_of_tick(0, 0)), "o4a ");
  EXPECT_EQ(row_of_tick(0, 0).level, 24);
  EXPECT_EQ(row_of_tick(0, 0).key, 57 - 12);
  EXPECT_EQ(row_of_tick(0, 1).level, 24);  // envelope mode shows full whatever its amplitude
  EXPECT_EQ(name_of(row_of_tick(0, 2)), "----");
  EXPECT_EQ(row_of_tick(0, 2).key, 0xF3);
  EXPECT_EQ(row_of_tick(0, 2).level, 8 * 24 / 15);
}

// Keyed on at volume 0 (loudest) the meter shows 24 and falls one step a tick.
TEST_F(FmPostProcessingTest, TheFmMeterFallsAfterAKeyOn) {
  SongBuilder song;
  song.command({0x10, 0xAB, 0x30, 0x10, 0x22 - 2, 0x10 | (4 << 1) | 1}).end_tick();
  for (int tick = 0; tick < 30; ++tick) song.end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(25), 0);
  EXPECT_EQ(row_of_tick(0, kFirstFmDisplayRow).level, 24);
  EXPECT_EQ(row_of_tick(24, kFirstFmDisplayRow).level, 14);
  // F-number 0x1AB, block 4: 0x1AB x 3579545 / 72 / 524288 x 16 Hz, about 648 Hz: o5e.
  EXPECT_EQ(name_of(row_of_tick(0, kFirstFmDisplayRow)), "o5e ");
}

TEST_F(FmPostProcessingTest, RhythmModeHidesTheDrumChannels) {
  SongBuilder song;
  song.command({0x0E, 0x20}).end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(1), 0);
  for (int channel = 6; channel < 9; ++channel) {
    const DisplayRow& row = row_of_tick(0, kFirstFmDisplayRow + channel);
    EXPECT_EQ(name_of(row), "----");
    EXPECT_EQ(row.key, 255);
    EXPECT_EQ(row.level, 0);
  }
}

#if ZUWIN_STEREO
// Each chip receives the song's volume plus its side's pan steps, clamped to 15.
TEST_F(FmPostProcessingTest, FmVolumesArePannedOntoTheTwoChips) {
  sound_driver.values.fm_pan[2 * 3] = 0;
  sound_driver.values.fm_pan[2 * 3 + 1] = 15;
  SongBuilder song;
  song.command({0x32, 0x35, 0x22, 0x10}).end_tick();  // instrument 3, volume 5, key on
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(1), 0);
  EXPECT_EQ(sound_driver.chips[0]->regs[0x32], 0x35);
  EXPECT_EQ(sound_driver.chips[1]->regs[0x32], 0x3F);
  EXPECT_EQ(sound_driver.fm_regs[0x32], 0x35);
}

TEST_F(FmPostProcessingTest, DrumVolumesArePannedOntoTheTwoChips) {
  const std::int32_t drum_pan[10] = {0, 3, 2, 0, 0, 2, 0, 0, 3, 0};
  std::copy(std::begin(drum_pan), std::end(drum_pan), sound_driver.values.fm_drums_pan);
  SongBuilder song;
  song.command({0x36, 0x0E, 0x37, 0x45, 0x38, 0x67, 0x0E, 0x20}).end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(1), 0);
  EXPECT_EQ(sound_driver.chips[0]->regs[0x36], 0x0E);
  EXPECT_EQ(sound_driver.chips[1]->regs[0x36], 0x0F);  // 14 + 3, clamped
  EXPECT_EQ(sound_driver.chips[0]->regs[0x37], 0x65);  // high hat 4 + 2, snare 5 + 0
  EXPECT_EQ(sound_driver.chips[1]->regs[0x37], 0x47);  // high hat 4 + 0, snare 5 + 2
  EXPECT_EQ(sound_driver.chips[0]->regs[0x38], 0x6A);  // tom-tom 6 + 0, cymbal 7 + 3
  EXPECT_EQ(sound_driver.chips[1]->regs[0x38], 0x67);
}

// Regression: a settings file's pan step saturates at INT32_MAX, and adding the song's volume
// to it overflowed a 32-bit int. Such steps attenuate fully, like any step past 15.
TEST_F(FmPostProcessingTest, TheLargestPanStepsASettingCanHoldSilenceTheirSide) {
  constexpr std::int32_t kLargestSetting = 2147483647;
  sound_driver.values.fm_pan[2 * 3] = kLargestSetting;
  std::fill(std::begin(sound_driver.values.fm_drums_pan), std::end(sound_driver.values.fm_drums_pan), kLargestSetting);
  SongBuilder song;
  song.command({0x32, 0x35, 0x22, 0x10, 0x36, 0x0E, 0x37, 0x45, 0x38, 0x67, 0x0E, 0x20}).end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(1), 0);
  EXPECT_EQ(sound_driver.chips[0]->regs[0x32], 0x3F);
  for (int chip = 0; chip < 2; ++chip) {
    EXPECT_EQ(sound_driver.chips[chip]->regs[0x36], 0x0F);
    EXPECT_EQ(sound_driver.chips[chip]->regs[0x37], 0xFF);
    EXPECT_EQ(sound_driver.chips[chip]->regs[0x38], 0xFF);
  }
}
#endif

}  // namespace
