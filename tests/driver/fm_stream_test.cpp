#include <vector>

#include "driver_fixture.h"
#include "synth/opll_chip.h"

namespace {

// The pair of a resting channel with stream instrument 0x10: F-number 1, attenuation 15.
constexpr std::uint8_t kRestFnumLow = 0x01;
constexpr std::uint8_t kRestBlock = 0x00;
constexpr std::uint8_t kRestVolume = 0x1F;

class FmStreamTest : public DriverTest {
 protected:
  // Loads a song of the given command bytes (stream instrument 0x10).
  void load_commands(std::vector<std::uint8_t> commands) {
    SongBuilder song;
    song.stream_instrument = 0x10;
    song.commands = std::move(commands);
    ASSERT_EQ(load(song), "");
  }
  void expect_channel(int channel, std::uint8_t fnum_low, std::uint8_t block, std::uint8_t volume) {
    EXPECT_EQ(sound_driver.fm_regs[0x10 + channel], fnum_low) << "channel " << channel;
    EXPECT_EQ(sound_driver.fm_regs[0x20 + channel], block) << "channel " << channel;
    EXPECT_EQ(sound_driver.fm_regs[0x30 + channel], volume) << "channel " << channel;
  }
  void expect_rest(int channel) { expect_channel(channel, kRestFnumLow, kRestBlock, kRestVolume); }
  static std::uint8_t chip_register(int chip, int reg) { return sound_driver.chips[chip]->regs[reg]; }
};

// Frame nibble 3 rests this frame and the next two; the low nibble 8 of the same byte then
// gives channel 0 a note: loudness F from the next byte's high nibble, pitch byte 0x20.
TEST_F(FmStreamTest, ANibbleOfThreeRestsForExactlyThreeFrames) {
  load_commands({0xAD, 0x01, 0x38, 0xFF, 0xFF, 0xFF, 0xF0, 0x20, 0xFF});
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_GT(render(1), 0);
    expect_rest(0);
  }
  ASSERT_GT(render(1), 0);
  expect_channel(0, 0x23, 0x03, 0x10);
}

// A 0xAD command cancels the rests still to come and decodes a frame at once.
TEST_F(FmStreamTest, RestartingTheStreamCancelsRests) {
  load_commands({0xAD, 0x01, 0x38, 0xFF,         // rest three frames
                 0xAD, 0x01, 0x80, 0x30, 0xFF,   // restart: note, loudness 0, pitch 0x30
                 0x8F, 0x40, 0xFF});             // note, loudness F, pitch 0x40
  ASSERT_GT(render(1), 0);
  expect_rest(0);
  ASSERT_GT(render(1), 0);
  expect_channel(0, 0x8C, 0x03, 0x1F);
  ASSERT_GT(render(1), 0);
  expect_channel(0, 0x0C, 0x05, 0x10);
}

// Mask frames address eight channels; the ninth always rests. Loudness nibbles alternate
// between a pending low nibble and the high nibble of a fresh byte.
TEST_F(FmStreamTest, MaskFramesLeaveTheNinthChannelResting) {
  load_commands({0xAD, 0x09, 0x00, 0xFF, 0x10, 0x11, 0x11, 0x12, 0x22, 0x13, 0x14, 0x33, 0x15, 0x16, 0x44,
                 0x17, 0xFF});
  ASSERT_GT(render(1), 0);
  expect_channel(0, 0xAE, 0x01, 0x1F);
  expect_channel(1, 0xB6, 0x01, 0x1E);
  expect_channel(7, 0xEB, 0x01, 0x1B);
  expect_rest(8);
}

TEST_F(FmStreamTest, AMaskOfZeroStopsTheStream) {
  load_commands({0xAD, 0x02, 0x00, 0x00, 0xFF, 0xFF});
  ASSERT_GT(render(1), 0);
  EXPECT_EQ(sound_driver.fm_stream.stream_channels, 0);
  expect_channel(0, 0, 0, 0);
}

TEST_F(FmStreamTest, AStreamOfNoChannelsDecodesNothing) {
  load_commands({0xAD, 0x00, 0xFF, 0xFF});
  ASSERT_GT(render(2), 0);
  EXPECT_EQ(sound_driver.read_pos, sound_driver.song.command_base + 4);
  expect_channel(0, 0, 0, 0);
}

// More than nine channels is clamped to nine: nothing is written past channel 9.
TEST_F(FmStreamTest, MoreThanNineChannelsAreClamped) {
  load_commands({0xAD, 0xFF, 0x10, 0xFF});
  ASSERT_GT(render(1), 0);
  EXPECT_EQ(sound_driver.fm_stream.stream_channels, 9);
  expect_rest(8);
  EXPECT_EQ(sound_driver.fm_regs[0x19], 0);
}

// A (0, 0) pair keys the channel off; the rest pair (1, 0) keeps it keyed on, quietest.
TEST_F(FmStreamTest, NotePairsAndTheKeyBit) {
  load_commands({0xD9, 0x00, 0x00, 0x01, 0x00, 0xFF});
  ASSERT_FALSE(interpret_tick());
  for (int chip = 0; chip < (ZUWIN_STEREO ? 2 : 1); ++chip) {
    EXPECT_EQ(chip_register(chip, 0x20), 0x00);
    EXPECT_EQ(chip_register(chip, 0x21), 0x10);
  }
  EXPECT_EQ(sound_driver.fm_regs[0x21], 0x00);  // the shadow register has no key bit
  EXPECT_EQ(sound_driver.fm_display.key_on_event[1], 0);  // note writes raise no key-on event
  EXPECT_EQ(sound_driver.fm_display.level_reset[1], 1);
}

TEST_F(FmStreamTest, NoteWriteForAllNineChannels) {
  std::vector<std::uint8_t> commands = {0xAE};
  for (int channel = 0; channel < 9; ++channel) {
    commands.push_back(static_cast<std::uint8_t>(0x40 + channel));
    commands.push_back(0x2A);
  }
  commands.push_back(0xFF);
  load_commands(commands);
  ASSERT_GT(render(1), 0);
  for (int channel = 0; channel < 9; ++channel) expect_channel(channel, 0x40 + channel, 0x02, 0x15);
}

// The user instrument reaches the chips but not the shadow registers.
TEST_F(FmStreamTest, UserInstrumentBytesBypassTheShadowRegisters) {
  load_commands({0xA8, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF});
  ASSERT_GT(render(1), 0);
  for (int reg = 0; reg < 8; ++reg) {
    EXPECT_EQ(sound_driver.fm_regs[reg], 0);
    EXPECT_EQ(chip_register(0, reg), reg + 1);
  }
}

}  // namespace
