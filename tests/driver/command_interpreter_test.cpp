/*
 * Runs the driver's command interpreter over songs built with SongBuilder and checks the state it
 * leaves in sound_driver: PCM voice fields, PSG and FM registers, masks, and the queue that macros
 * feed. The PCM cases interpret a single tick through interpret_tick, so no post-processing hides
 * what a command set. The macro and ADPCM tests render a tick to run the queued macro bytes. Each
 * test loads its own song into a fresh directory from the DriverTest fixture.
 */
#include <vector>

#include <ostream>

#include "driver_fixture.h"

namespace {

using CommandInterpreterTest = DriverTest;

// The command-set fields of a PCM voice.
struct CommandedFields {
  // level and volume are checked apart: every command here that sets a level sets both to the same
  // value.
  std::int32_t level;
  std::int32_t volume;
  std::int32_t period;
  std::int32_t wave;
  std::int64_t block_phase;
};

struct PcmCommandCase {
  const char* description;
  std::vector<std::uint8_t> command;
  CommandedFields expected;  // of voice 2
  bool restart_requested;
};

// Names the case in test listings.
void PrintTo(const PcmCommandCase& test, std::ostream* os) { *os << test.description; }

class PcmVoiceCommandTest : public CommandInterpreterTest,
                            public ::testing::WithParamInterface<PcmCommandCase> {};

TEST_P(PcmVoiceCommandTest, SetsTheVoiceFields) {
  const PcmCommandCase& test = GetParam();
  SCOPED_TRACE(test.description);
  SongBuilder song;
  song.commands = test.command;
  song.end_tick();
  ASSERT_EQ(load(song), "");
  // Clearing the restart mask and planting a block phase of 77 shows which commands request a
  // restart and which ones reset the phase to 0.
  sound_driver.restart_mask = 0;
  sound_driver.pcm_voices[2].block_phase = 77;
  ASSERT_FALSE(interpret_tick());
  const PcmVoice& voice = sound_driver.pcm_voices[2];
  EXPECT_EQ(voice.level, test.expected.level);
  EXPECT_EQ(voice.volume, test.expected.volume);
  EXPECT_EQ(voice.period, test.expected.period);
  EXPECT_EQ(voice.wave, test.expected.wave);
  EXPECT_EQ(voice.block_phase, test.expected.block_phase);
  // Bit 2 of the restart mask stands for voice 2, the voice the low bits of every opcode here
  // select.
  EXPECT_EQ(sound_driver.restart_mask, test.restart_requested ? 0x04 : 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PcmVoiceCommandTest,
    ::testing::Values(
        PcmCommandCase{"0x50 level", {0x52, 9}, {9, 9, 0xFFFF, 0, 77}, false},
        PcmCommandCase{"0x58 wave", {0x5A, 4}, {0, 0, 0xFFFF, 4, 77}, false},
        PcmCommandCase{"0x60 period", {0x62, 0x34, 0x12}, {0, 0, 0x1234, 0, 77}, false},
        PcmCommandCase{"0x68 period and level", {0x6A, 0x34, 0x12, 9}, {9, 9, 0x1234, 0, 77}, false},
        PcmCommandCase{"0x70 wave and level", {0x72, 4, 9}, {9, 9, 0xFFFF, 4, 77}, false},
        PcmCommandCase{"0x78 wave and period", {0x7A, 4, 0x34, 0x12}, {0, 0, 0x1234, 4, 77}, false},
        PcmCommandCase{"0x80 level, wave, period", {0x82, 9, 4, 0x34, 0x12}, {9, 9, 0x1234, 4, 77}, false},
        PcmCommandCase{"0x88 with restart", {0x8A, 9, 4, 0x34, 0x12}, {9, 9, 0x1234, 4, 77}, true},
        PcmCommandCase{"0xA0 chain restart", {0xA2, 9, 4, 0x56}, {9, 9, 0x56, 4, 0}, true},
        PcmCommandCase{"0xB0 chain restart at period 0x80", {0xB2, 9, 4}, {9, 9, 0x80, 4, 0}, true},
        PcmCommandCase{"0xB8 level", {0xBA, 9}, {9, 9, 0xFFFF, 0, 77}, false},
        PcmCommandCase{"0xC0 period byte", {0xC2, 0x56}, {0, 0, 0x56, 0, 77}, false},
        // Three voices: 0 and 1 take notes first; voice 2 gets level 15 -> 63, period
        // (0xA * 256 + 0x12) * 4 and waveform 0.
        PcmCommandCase{"0xD2 packed notes", {0xD2, 0, 0, 0, 0, 0x12, 0xAF}, {63, 63, 0xA12 * 4, 0, 77}, false}),
    [](const ::testing::TestParamInfo<PcmCommandCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(CommandInterpreterTest, PsgWritesAndTheEnvelopeRestart) {
  SongBuilder song;
  // 0x40 + n writes PSG register n. Writing register 13 restarts the envelope, zeroing its phase.
  song.command({0x48, 0x1F, 0x4D, 0x0E}).end_tick();
  ASSERT_EQ(load(song), "");
  sound_driver.psg.envelope_phase = 123.0;
  ASSERT_FALSE(interpret_tick());
  EXPECT_EQ(sound_driver.psg.envelope_phase, 0.0);
  EXPECT_EQ(sound_driver.psg.regs[8], 0x1F);
  EXPECT_EQ(sound_driver.psg.regs[13], 0x0E);
  EXPECT_EQ(sound_driver.psg.envelope_restart, 1);
}

TEST_F(CommandInterpreterTest, MasksAndUnlistedOpcodes) {
  SongBuilder song;
  // 0xAC, 0xAF and 0xF0-0xFC read no operands.
  song.command({0xAC, 0xAF, 0xF0, 0xFC, 0xA9, 0x11, 0xAA, 0x22, 0xAB, 0x33}).end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_FALSE(interpret_tick());
  EXPECT_EQ(sound_driver.sample_mask, 0x11);
  EXPECT_EQ(sound_driver.adpcm_mask, 0x22);
  EXPECT_EQ(sound_driver.restart_mask, 0x33);
  // The read position lands just past the builder's last byte, so each opcode consumed exactly the
  // operands listed above.
  EXPECT_EQ(sound_driver.read_pos, sound_driver.song.command_base + song.commands.size());
}

TEST_F(CommandInterpreterTest, FmRegisterWritesMarkKeyOnsAndVolumeChanges) {
  SongBuilder song;
  // Register 0x22 with key bit 0x10 keys channel 2 on. A zero write to 0x23 raises no key-on for
  // channel 3. 0x35 writes channel 5's volume, which still resets its meter.
  song.command({0x22, 0x10, 0x23, 0x00, 0x35, 0x0F}).end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_FALSE(interpret_tick());
  EXPECT_EQ(sound_driver.fm_regs[0x22], 0x10);
  EXPECT_EQ(sound_driver.fm_display.key_on_event[2], 1);
  EXPECT_EQ(sound_driver.fm_display.level_reset[2], 1);
  EXPECT_EQ(sound_driver.fm_display.key_on_event[3], 0);
  EXPECT_EQ(sound_driver.fm_display.level_reset[5], 1);
}

// Macro 1 met inside macro 0 plays after the rest of macro 0's body.
TEST_F(CommandInterpreterTest, MacrosInsideMacrosQueueBehindTheirCaller) {
  SongBuilder song;
  // Macro 0 sets voice 0 to 0x11, queues macro 1, then sets 0x22; ending at 0x33 proves macro 1
  // ran last.
  song.macros = {{{0x50, 0x11, 0xE1, 0x50, 0x22}}, {{0x50, 0x33}}};
  song.command({0xE0}).end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(1), 0);
  EXPECT_EQ(sound_driver.pcm_voices[0].level, 0x33);
}

TEST_F(CommandInterpreterTest, MacrosByNumber) {
  SongBuilder song;
  song.macros.assign(20, TestMacro{{0x50, 0x01}});
  song.macros[16].body = {0x51, 0x16};
  song.macros[19].body = {0x52, 0x19};
  // Here 0x90 brings in macro 16, and 0x9F takes the macro number, 19, from the next byte; every
  // other macro only sets voice 0.
  song.command({0x90, 0x9F, 19}).end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(1), 0);
  EXPECT_EQ(sound_driver.pcm_voices[1].level, 0x16);
  EXPECT_EQ(sound_driver.pcm_voices[2].level, 0x19);
}

TEST_F(CommandInterpreterTest, AMacroWithoutBodyInsertsNothing) {
  SongBuilder song;
  song.macros = {{{0x50, 0x01}}};
  // Only macro 0 exists, so 0xE5 names a macro with no body. The bytes after it are still read as
  // the next command.
  song.command({0xE5, 0x51, 0x07}).end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(1), 0);
  EXPECT_EQ(sound_driver.pcm_voices[1].level, 7);
}

// An ADPCM start taken from a macro still reads its two operands from the song stream.
TEST_F(CommandInterpreterTest, AdpcmStartReadsItsOperandsFromTheSongStream) {
  SongBuilder song;
  song.companion_name = "DATA";
  // The third sample's first block is block 3, and its 0x85 is the value the start state is
  // derived from, doubled.
  song.samples = {{1}, {2}, {3, 245, 0x85, "HIT "}};
  song.macros = {{{0xC9}}};
  // The macro supplies only the opcode 0xC9; volume 0x7F and sample number 2 follow 0xE0 in the
  // song itself.
  song.command({0xE0, 0x7F, 2}).end_tick();
  // Six blocks of 256 zero bytes give sample 2's block 3 data to start from.
  write_test_file(directory_ / "DATA.zup", std::vector<std::uint8_t>(6 * 256, 0));
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(1), 0);
  const AdpcmVoice& adpcm = sound_driver.adpcm_voices[1];
  EXPECT_EQ(sound_driver.pcm_voices[1].level, 0x7F);
  EXPECT_EQ(adpcm.volume, 0x7F);
  EXPECT_EQ(adpcm.sample, 2);
  EXPECT_EQ(adpcm.data_offset, 256 * 3);  // sample 2's first block is block 3
  EXPECT_EQ(adpcm.block_step, 0);
  EXPECT_EQ(adpcm.state, 0x85 * 2);
  EXPECT_EQ(adpcm.value, 0x8000);
  EXPECT_EQ(adpcm.played, 0);
}

// More than the queue holds: what does not fit is dropped.
TEST_F(CommandInterpreterTest, TheInsertQueueHoldsAtMost4096Bytes) {
  SongBuilder song;
  song.macros = {{std::vector<std::uint8_t>(255, 0xAC)}};
  ASSERT_EQ(load(song), "");
  // Twenty bodies of 255 bytes are 5100 bytes, more than the queue's kInsertQueueBytes, so some
  // bytes are dropped.
  for (int index = 0; index < 20; ++index) insert_macro(0);
  EXPECT_EQ(sound_driver.insert_queue.count, kInsertQueueBytes);
  // next_byte drains queued bytes before the song stream, so every byte read here comes from the
  // queue.
  for (std::size_t index = 0; index < kInsertQueueBytes; ++index) ASSERT_EQ(next_byte(), 0xAC);
  EXPECT_EQ(sound_driver.insert_queue.count, 0u);
}

}  // namespace
