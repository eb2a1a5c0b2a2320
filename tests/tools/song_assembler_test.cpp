// The song assembler, checked through the player's driver: songs assembled from source load
// and play as the source says; faults in the source are reported with file and line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/song_format.h"
#include "driver_fixture.h"
#include "song_assembler/assembler.h"

namespace {

// Hertz per unit of the 9-bit FM frequency number at block 0; each block above 0 doubles it. At
// about 0.0948 Hz a unit, the frequency number 290 at block 4 gives 290 * 0.0948 * 16, about 440
// Hz.
constexpr double kFmHzPerFnumUnit = 3579545.0 / 72 / 524288;

// Each test starts with a fresh driver. It assembles into the fixture's directory_ and then loads
// from there, so whatever one test writes stays out of the other tests.
class AssembledSongTest : public DriverTest {
 protected:
  // The source is always named "song.zus", so fault messages from these tests begin with that
  // name. directory_ is the directory write_wav writes into, so a source can name those WAV files
  // by their bare names.
  AssembledSong assemble(const std::string& source) {
    return assemble_source(source, "song.zus", directory_);
  }

  // Assembles the source, writes the song and its companion file, and loads the song.
  void load_source(const std::string& source) {
    // An ASSERT in this void helper returns only from the helper and not from the test. Callers
    // therefore go on after a failed assembly or load; gtest still marks the test as failed.
    const AssembledSong song = assemble(source);
    ASSERT_THAT(song.errors, testing::IsEmpty());
    // The companion file is written only when the song has sample or wave data. Its name comes
    // from the source's companion line plus ".zup", so "companion TONES" gives TONES.zup.
    write_test_file(directory_ / "song.zu", song.song);
    if (!song.companion.empty()) write_test_file(directory_ / (song.companion_name + ".zup"), song.companion);
    // load_path reports success as an empty string, so any returned text is the load fault.
    ASSERT_EQ(load_path(path_of("song.zu")), "");
  }

  // Builds a 44-byte-header PCM WAV file of 16-bit samples at 15700 Hz. For stereo, samples holds
  // left and right interleaved. For 600 mono samples, data_bytes is 1200 and the RIFF size field
  // is 1236.
  void write_wav(const std::string& name, int channels, const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> bytes;
    // Writes the low count bytes of value, lowest byte first, as WAV's little-endian fields need.
    const auto put = [&bytes](std::uint32_t value, int count) {
      for (int index = 0; index < count; ++index) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
    };
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    put(36 + data_bytes, 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(15700, 4);
    // The byte rate and the block align both follow from two bytes a sample times the channel
    // count, so a stereo file gives 62800 and 4.
    put(15700 * 2 * channels, 4);
    put(2 * channels, 2);
    put(16, 2);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put(data_bytes, 4);
    // Casting to uint16_t keeps a negative sample's two's-complement bits, so -1 is written as FF
    // FF.
    for (std::int16_t sample : samples) put(static_cast<std::uint16_t>(sample), 2);
    write_test_file(directory_ / name, bytes);
  }

  const std::uint8_t* fm_regs() const { return sound_driver.fm_regs; }
};

// Rebuilds the frequency from the registers. Bit 0 of 0x20+channel is bit 8 of the frequency
// number, 0x10+channel holds the low eight bits, and bits 1 to 3 of 0x20+channel are the block.
// For example, 0x09 and 0x22 give frequency number 290 at block 4.
double fm_frequency(const std::uint8_t* regs, int channel) {
  const int fnum = (regs[0x20 + channel] & 1) * 256 + regs[0x10 + channel];
  return fnum * kFmHzPerFnumUnit * (1 << ((regs[0x20 + channel] >> 1) & 7));
}

// The wave declared in the source comes first, as sample 0. The two WAV samples follow it in
// source order, which makes three samples in all.
TEST_F(AssembledSongTest, HeaderAndTablesLoadAsWritten) {
  write_wav("tone.wav", 1, std::vector<std::int16_t>(600, 0));
  load_source(R"(
title "テスト"
companion TONES
version 4
pcm_voices 3
pcm_level 1024
adpcm_mask 0b100
sample_mask 0x02
stream_instrument 0x50
wave SINE shape sine
sample LOOP wav "tone.wav" note_offset 24
sample SOFT wav "tone.wav" adpcm2
loop LOOP from 1
    end_song
)");
  const LoadedSong& song = sound_driver.song;
  EXPECT_EQ(song.format_version, 4);
  EXPECT_EQ(song.pcm_voice_count, 3);
  EXPECT_EQ(song.pcm_level, 1024);
  EXPECT_EQ(sound_driver.adpcm_mask, 0x04);
  EXPECT_EQ(sound_driver.sample_mask, 0x02);
  EXPECT_EQ(song.title, "\x83\x65\x83\x58\x83\x67");  // テスト in Shift_JIS
  EXPECT_EQ(song.stream_instrument, 0x50);
  ASSERT_EQ(song.sample_count, 3);
  EXPECT_EQ(std::string(song.samples[1].name, 4), "LOOP");
  EXPECT_EQ(song.samples[0].block_count, 1);
  // Blocks hold 256 bytes, so 600 one-byte levels fill three blocks, while SOFT's 600 two-bit
  // codes pack into 150 bytes, a single block.
  EXPECT_EQ(song.samples[1].block_count, 3);  // 600 bytes of 8-bit samples
  EXPECT_EQ(song.samples[1].note_offset, 24);
  EXPECT_EQ(song.samples[2].flags, 0x80);     // the 2-bit decoder
  EXPECT_EQ(song.samples[2].block_count, 1);  // 600 2-bit codes
  // After its three blocks the sample's chain jumps back two entries, to block 1.
  const std::uint8_t* end_entry = song.block_chain + song.samples[1].first_entry + 2 * 3;
  EXPECT_EQ(end_entry[0] | end_entry[1] << 8, kChainJump);
  EXPECT_EQ(end_entry[2] | end_entry[3] << 8, 0xFFFD - 2 * 2);
}

// WAV samples become 8-bit levels: the channels averaged, 128 the middle.
TEST_F(AssembledSongTest, WavSamplesBecomeEightBitLevels) {
  // Four stereo frames, each pair being the left and right values of one frame.
  write_wav("stereo.wav", 2, {32767, 32767, 0, 0, -32767, -32767, 16384, -16384});
  const AssembledSong song = assemble("companion S\nsample W wav \"stereo.wav\"\n");
  ASSERT_THAT(song.errors, testing::IsEmpty());
  // Four levels still take a whole 256-byte block of the companion.
  ASSERT_EQ(song.companion.size(), 256u);
  // A full positive pair gives 255 and a full negative pair gives 1, not 0. The opposite pair
  // 16384/-16384 averages to the middle, 128.
  EXPECT_EQ(song.companion[0], 255);
  EXPECT_EQ(song.companion[1], 128);
  EXPECT_EQ(song.companion[2], 1);
  EXPECT_EQ(song.companion[3], 128);
  EXPECT_EQ(song.companion[4], 128);  // padding to the whole block
}

// The first interpret_tick runs every command up to the first tick. The second runs fm_off, and
// its checks show the key bit cleared while the frequency registers keep the note.
TEST_F(AssembledSongTest, ShorthandsWriteTheRegistersOfTheirNotes) {
  load_source(R"(
companion W
wave SINE shape sine
    psg_tone 1, a4
    fm_instrument 4, 3, 12
    fm_note 4, a4, sustain
    pcm_note 0, 40, SINE, a4
    drums bd hh
    tick
    fm_off 4
    tick
)");
  interpret_tick();
  const std::int32_t* psg = sound_driver.psg.regs;
  // Channel 1's tone period sits in PSG registers 2 and 3, low byte then high byte. 254 is a4's
  // period, as in the note pitch test.
  EXPECT_EQ(psg[2] + 256 * psg[3], 254);
  // The instrument number goes in the high nibble and the low nibble is 15 minus the volume.
  // Instrument 3 at volume 12 therefore gives 0x33.
  EXPECT_EQ(fm_regs()[0x34], 0x33);
  EXPECT_NEAR(fm_frequency(fm_regs(), 4), 440.0, 1.0);
  EXPECT_EQ(fm_regs()[0x24] & 0x30, 0x30);  // keyed on, sustained
  EXPECT_EQ(fm_regs()[0x0E], 0x31);         // rhythm mode, bass drum and high hat
  // 918 is the waveform period of 440 Hz, so a4 reaches the PCM voice unchanged.
  EXPECT_EQ(sound_driver.pcm_voices[0].period, 918);
  EXPECT_EQ(sound_driver.pcm_voices[0].wave, 0);  // the wave's block
  EXPECT_EQ(sound_driver.pcm_voices[0].volume, 40);
  interpret_tick();
  EXPECT_EQ(fm_regs()[0x24] & 0x10, 0);  // keyed off
  EXPECT_NEAR(fm_frequency(fm_regs(), 4), 440.0, 1.0);
}

// Frames written as notes, rests and key-offs play those notes; a held frame repeats.
TEST_F(AssembledSongTest, FramesWrittenAsNotesPlayThoseNotes) {
  // A "-" in the first frame leaves the channel at the rest pair, and a "-" in a later frame keeps
  // that channel's last item. A note with no ":LOUDNESS" plays at 15. "tick 2" and "rest 2" each
  // cover two ticks. After "frame stop", the stream uses no channels.
  load_source(R"(
stream_instrument 0x30
    stream 3 a4 - e5:9
    tick
    frame off - a4:15
    tick 2
    frame rest 2
    tick 2
    frame - - c5
    tick
    frame stop
    tick
)");
  // One channel's wanted state after one tick.
  struct Expected {
    int channel;
    const char* note;  // nullptr: the rest pair; "off": the key-off pair
    int loudness;
  };
  // A rest is frequency number 1 with the volume nibble at 15. A key-off clears both frequency
  // registers. A note must lie within 0.2 of a semitone of its pitch, and its volume register must
  // hold the stream instrument 0x30 plus 15 minus the loudness, so e5:9 gives 0x36.
  const auto check = [this](const Expected& expected, int tick) {
    const std::uint8_t* regs = fm_regs();
    const int channel = expected.channel;
    if (expected.note == nullptr) {
      EXPECT_EQ(regs[0x10 + channel], 1) << "tick " << tick << " channel " << channel;
      EXPECT_EQ(regs[0x30 + channel] & 15, 15) << "tick " << tick << " channel " << channel;
    } else if (std::strcmp(expected.note, "off") == 0) {
      EXPECT_EQ(regs[0x10 + channel], 0) << "tick " << tick << " channel " << channel;
      EXPECT_EQ(regs[0x20 + channel], 0) << "tick " << tick << " channel " << channel;
    } else {
      // Only a4, e5 and c5 appear in the frames; any other name would be checked against c5's
      // 523.25 Hz.
      const double wanted = std::strcmp(expected.note, "a4") == 0 ? 440.0 : std::strcmp(expected.note, "e5") == 0 ? 659.26 : 523.25;
      EXPECT_NEAR(std::log2(fm_frequency(regs, channel) / wanted) * 12, 0.0, 0.2) << "tick " << tick << " channel " << channel;
      EXPECT_EQ(regs[0x30 + channel], 0x30 + 15 - expected.loudness) << "tick " << tick << " channel " << channel;
    }
  };
  // The six rows follow the six ticks the source runs before "frame stop". The second and third
  // rows are equal because "tick 2" holds one frame. The fourth and fifth are equal for the same
  // reason with "rest 2".
  const std::vector<std::vector<Expected>> ticks = {
      {{0, "a4", 15}, {1, nullptr, 0}, {2, "e5", 9}},
      {{0, "off", 0}, {1, nullptr, 0}, {2, "a4", 15}},
      {{0, "off", 0}, {1, nullptr, 0}, {2, "a4", 15}},
      {{0, nullptr, 0}, {1, nullptr, 0}, {2, nullptr, 0}},
      {{0, nullptr, 0}, {1, nullptr, 0}, {2, nullptr, 0}},
      {{0, nullptr, 0}, {1, nullptr, 0}, {2, "c5", 15}},
  };
  for (std::size_t tick = 0; tick < ticks.size(); ++tick) {
    interpret_tick();
    for (const Expected& expected : ticks[tick]) check(expected, static_cast<int>(tick));
  }
  // The seventh tick runs "frame stop".
  interpret_tick();
  EXPECT_EQ(sound_driver.fm_stream.stream_channels, 0);
}

// Parallel parts share ticks; repeats and macros expand in place; the jump goes to its label.
TEST_F(AssembledSongTest, BlocksLabelsAndMacrosPlaceTheirCommands) {
  // A loop count of 1 lets the first jump play the block again and makes the second jump end the
  // song, which is when interpret_tick returns true.
  sound_driver.values.loop_count = 1;
  load_source(R"(
macro loud
  psg 8, 15
end
    psg 8, 1
    tick
again:
    parallel
    part
      repeat 2 | psg 0, 7 | tick | end
    part
      tick | call loud | tick
    end
    jump again
)");
  const std::int32_t* psg = sound_driver.psg.regs;
  // Tick 1 writes register 8 as 1. In tick 2 the first part writes register 0 while the second
  // part only waits. In tick 3 the first part repeats and the second part calls the macro.
  EXPECT_FALSE(interpret_tick());
  EXPECT_EQ(psg[8], 1);
  EXPECT_FALSE(interpret_tick());
  EXPECT_EQ(psg[0], 7);
  EXPECT_EQ(psg[8], 1);
  EXPECT_FALSE(interpret_tick());
  EXPECT_EQ(psg[8], 15);
  // Clearing registers 0 and 8 shows that the next ticks write them anew rather than leaving the
  // values from the first pass.
  sound_driver.psg.regs[0] = 0;
  sound_driver.psg.regs[8] = 0;
  // The tick after the block jumps and, in the same tick, runs the block's first tick.
  EXPECT_FALSE(interpret_tick());
  EXPECT_EQ(psg[0], 7);
  EXPECT_EQ(psg[8], 0);
  EXPECT_FALSE(interpret_tick());
  EXPECT_EQ(psg[8], 15);
  EXPECT_TRUE(interpret_tick());  // the second jump ends the song
}

// A source expected to fail, with its one expected fault message.
struct BadSource {
  const char* source;
  const char* message;
};
// Printing the source rather than the struct's raw fields puts the failing source text in gtest's
// output.
void PrintTo(const BadSource& bad, std::ostream* out) { *out << testing::PrintToString(bad.source); }

class SourceFaults : public testing::TestWithParam<BadSource> {};

TEST_P(SourceFaults, AreReportedWithFileAndLine) {
  // The directory "." is enough because none of these sources names a file.
  const AssembledSong song = assemble_source(GetParam().source, "bad.zus", ".");
  EXPECT_THAT(song.errors, testing::ElementsAre(GetParam().message));
  // A source with any fault gives no song bytes at all.
  EXPECT_TRUE(song.song.empty());
}

// Faults found only once the whole source is read, such as a missing companion name or loop
// markers before version 3, carry the file name but no line number.
INSTANTIATE_TEST_SUITE_P(
    Lines, SourceFaults,
    testing::Values(BadSource{"tick\nwobble 3\n", "bad.zus:2: unknown command 'wobble'"},
                    BadSource{"pcm_wave 0, NOPE\n", "bad.zus:1: no sample or wave named 'NOPE' is declared before this line"},
                    BadSource{"tick\njump nowhere\n", "bad.zus:2: jump: no label 'nowhere'"},
                    BadSource{"frame c4\n", "bad.zus:1: no FM stream runs in this tick"},
                    BadSource{"stream 2 c4 d4 e4\n", "bad.zus:1: the frame has 3 items for 2 stream channels"},
                    BadSource{"stream 2 c4 x9\n", "bad.zus:1: 'x9' is no frame item (NOTE[:LOUDNESS], off or -)"},
                    BadSource{"stream 1 c4\ntick\nframe rest 3\ntick\nframe c4\n", "bad.zus:5: the FM stream rests in this tick"},
                    BadSource{"macro m\n  adpcm_start 0, 1, 2\nend\n",
                              "bad.zus:2: adpcm_start: reads its operands from the song stream: it cannot stand in a macro"},
                    BadSource{"repeat 2\n  tick\n", "bad.zus:1: repeat: has no 'end'"},
                    BadSource{"title \"a\n", "bad.zus:1: a string has no closing quote"},
                    BadSource{"header\n  psg 0, 1\nend\n", "bad.zus:2: 'psg' is no header field"},
                    BadSource{"repeat 1\n  header\n  end\nend\n", "bad.zus:2: header: stands at the top level"},
                    BadSource{"version 2\ncompanion S\nwave W shape sine\nloop W from 0\n", "bad.zus: loop markers need format version 3 or later"},
                    BadSource{"wave W shape sine\n", "bad.zus: a song with samples needs a companion name"}));

// Every number in a statement is named in its fault: the statement, the operand's place and
// role, the value as written and the range it must lie in.
INSTANTIATE_TEST_SUITE_P(
    OperandNames, SourceFaults,
    testing::Values(BadSource{"pcm_note 0, 300, 1, 2\n", "bad.zus:1: pcm_note: operand 2 (volume) is 300, out of range 0-255"},
                    BadSource{"psg 16, 1\n", "bad.zus:1: psg: operand 1 (register) is 16, out of range 0-15"},
                    BadSource{"fm 0x40, 1\n", "bad.zus:1: fm: operand 1 (register) is 0x40, out of range 0-63"},
                    BadSource{"pcm_vol 8, 1\n", "bad.zus:1: pcm_vol: operand 1 (voice) is 8, out of range 0-7"},
                    BadSource{"pcm_period 2, 70000\n", "bad.zus:1: pcm_period: operand 2 (period) is 70000, out of range 0-65535"},
                    BadSource{"sample_start 0, 1, 2, x\n", "bad.zus:1: sample_start: operand 4 (period byte) is 'x', not a number"},
                    BadSource{"user_instrument 1, 2, 3, 4, 5, 6, 7, 0x100\n",
                              "bad.zus:1: user_instrument: operand 8 (instrument byte) is 0x100, out of range 0-255"},
                    BadSource{"sample_mask 0\ntick\nsample_mask 256\n", "bad.zus:3: sample_mask: operand 1 (mask) is 256, out of range 0-255"},
                    BadSource{"call_long 300\n", "bad.zus:1: call_long: operand 1 (macro) is 300, out of range 0-255"},
                    BadSource{"tick 0\n", "bad.zus:1: tick: operand 1 (count) is 0, out of range 1-1000000"},
                    BadSource{"jump 256, 0\n", "bad.zus:1: jump: operand 1 (bank) is 256, out of range 0-255"},
                    BadSource{"stream 10\n", "bad.zus:1: stream: operand 1 (channels) is 10, out of range 0-9"},
                    BadSource{"fm_instrument 0, 16, 1\n", "bad.zus:1: fm_instrument: operand 2 (instrument) is 16, out of range 0-15"},
                    BadSource{"psg_tone 3, a4\n", "bad.zus:1: psg_tone: operand 1 (channel) is 3, out of range 0-2"},
                    BadSource{"pcm_level 70000\n", "bad.zus:1: pcm_level: operand 1 (level) is 70000, out of range 0-65535"},
                    BadSource{"header\n  pcm_voices 16\nend\n", "bad.zus:2: pcm_voices: operand 1 (voice count) is 16, out of range 0-15"},
                    BadSource{"wave W values 1 2 300\n", "bad.zus:1: wave: operand 5 (value) is 300, out of range 0-255"},
                    BadSource{"sample S blocks 70000\n", "bad.zus:1: sample: blocks is 70000, out of range 0-65535"},
                    BadSource{"repeat 0\nend\n", "bad.zus:1: repeat: operand 1 (count) is 0, out of range 1-100000"},
                    BadSource{"pcm_note 0, 1, 2\n", "bad.zus:1: pcm_note: takes 4 operands (voice, volume, wave, period), not 3"},
                    BadSource{"psg 3\n", "bad.zus:1: psg: takes 2 operands (register, value), not 1"}));

// A source with several faults, with every message it must report in order.
struct ManyFaults {
  const char* name;
  std::string source;
  std::vector<std::string> messages;
};
void PrintTo(const ManyFaults& faults, std::ostream* out) { *out << faults.name; }

class SeveralFaults : public testing::TestWithParam<ManyFaults> {};

TEST_P(SeveralFaults, AreAllReportedInTheOrderFound) {
  const AssembledSong song = assemble_source(GetParam().source, "bad.zus", ".");
  EXPECT_EQ(song.errors, GetParam().messages);
  EXPECT_TRUE(song.song.empty());
}

std::string repeated_lines(const std::string& line, int count) {
  std::string text;
  for (int index = 0; index < count; ++index) text += line + "\n";
  return text;
}

std::vector<std::string> numbered_faults(const std::string& message, int count) {
  std::vector<std::string> messages;
  for (int line = 1; line <= count; ++line) messages.push_back("bad.zus:" + std::to_string(line) + ": " + message);
  return messages;
}

std::vector<std::string> with_last(std::vector<std::string> messages, const std::string& last) {
  messages.push_back(last);
  return messages;
}

// RepeatedByARepeatOnce shows that a fault inside "repeat 3" is reported once, not once for each
// copy. With 30 faulty lines, the first 20 are reported and then a single line saying the
// assembler stopped.
INSTANTIATE_TEST_SUITE_P(
    Sources, SeveralFaults,
    testing::Values(
        ManyFaults{"OnSeparateLines", "psg 0, 1\npsg 16, 1\ntick\nwobble\npcm_vol 0, 256\n",
                   {"bad.zus:2: psg: operand 1 (register) is 16, out of range 0-15", "bad.zus:4: unknown command 'wobble'",
                    "bad.zus:5: pcm_vol: operand 2 (volume) is 256, out of range 0-255"}},
        ManyFaults{"InEveryStage", "title \"a\nmacro m\n  frame c4\nend\njump nowhere\nwave W shape sine\n",
                   {"bad.zus:1: a string has no closing quote", "bad.zus:3: frame: a macro has no FM stream frames",
                    "bad.zus:5: jump: no label 'nowhere'", "bad.zus: a song with samples needs a companion name"}},
        ManyFaults{"RepeatedByARepeatOnce", "repeat 3\n  psg 0, 1\n  fm 0x40, 0\n  tick\nend\n",
                   {"bad.zus:3: fm: operand 1 (register) is 0x40, out of range 0-63"}},
        ManyFaults{"InsideBlocks", "parallel\npart\n  wobble\npart\n  psg 20, 0\nend\n",
                   {"bad.zus:3: unknown command 'wobble'", "bad.zus:5: psg: operand 1 (register) is 20, out of range 0-15"}},
        ManyFaults{"UpToTheLimit", repeated_lines("wobble", 20), numbered_faults("unknown command 'wobble'", 20)},
        ManyFaults{"BeyondTheLimit", repeated_lines("wobble", 30),
                   with_last(numbered_faults("unknown command 'wobble'", 20), "bad.zus: too many errors; stopped after 20")}),
    [](const testing::TestParamInfo<ManyFaults>& info) { return std::string(info.param.name); });

// Where the names of the header's masks are also commands: `sample_mask` and `adpcm_mask` set
// the header in a header block, and outside one only in a source without one, before the
// command stream begins; elsewhere they are the commands.
struct MaskSpelling {
  const char* name;
  const char* source;
  // The masks the song's header must hold, left at 0 where the source's mask lines become
  // commands.
  std::uint8_t header_adpcm_mask;
  std::uint8_t header_sample_mask;
  std::vector<std::uint8_t> stream_end;  // the last bytes of the song
};
void PrintTo(const MaskSpelling& spelling, std::ostream* out) { *out << spelling.name; }

class HeaderMaskSpelling : public testing::TestWithParam<MaskSpelling> {};

// The header masks are read at their fixed offsets, and the last bytes of the song show whether
// each mask line became stream bytes.
TEST_P(HeaderMaskSpelling, SetsTheHeaderOrWritesTheCommand) {
  const AssembledSong song = assemble_source(GetParam().source, "song.zus", ".");
  ASSERT_THAT(song.errors, testing::IsEmpty());
  EXPECT_EQ(song.song[kAdpcmMaskOffset], GetParam().header_adpcm_mask);
  EXPECT_EQ(song.song[kSampleMaskOffset], GetParam().header_sample_mask);
  const std::vector<std::uint8_t>& end = GetParam().stream_end;
  ASSERT_GE(song.song.size(), end.size());
  EXPECT_EQ(std::vector<std::uint8_t>(song.song.end() - static_cast<std::ptrdiff_t>(end.size()), song.song.end()), end);
}

// In InAMacro, the macro's adpcm_mask stays a command. The top-level line after the macro comes
// before any command, so it sets the header to 6. In BesideAHeaderBlock, the source has a header
// block, so the top-level sample_mask becomes a command and the header's sample mask stays 0.
INSTANTIATE_TEST_SUITE_P(
    Sources, HeaderMaskSpelling,
    testing::Values(
        MaskSpelling{"BeforeTheStream", "sample_mask 3\nadpcm_mask 4\npsg 0, 1\n", 4, 3, {0x00, 0x40, 0x01}},
        MaskSpelling{"AfterACommand", "psg 0, 1\nsample_mask 3\n", 0, 0, {0x40, 0x01, 0xA9, 0x03}},
        MaskSpelling{"AfterATick", "tick\nadpcm_mask 5\n", 0, 0, {0xFF, 0xAA, 0x05}},
        MaskSpelling{"AfterALabel", "start:\nadpcm_mask 5\njump start\n", 0, 0, {0xAA, 0x05, 0xFD, 0x00, 0x00, 0x00}},
        MaskSpelling{"InAHeaderBlock", "header\n  sample_mask 3\n  adpcm_mask 0x0C\nend\n", 0x0C, 3, {0x00}},
        MaskSpelling{"BesideAHeaderBlock", "sample_mask 3\nheader\n  adpcm_mask 1\nend\n", 1, 0, {0xA9, 0x03}},
        MaskSpelling{"InARepeat", "repeat 2\n  sample_mask 2\nend\n", 0, 0, {0xA9, 0x02, 0xA9, 0x02}},
        MaskSpelling{"InAMacro", "macro m\n  adpcm_mask 5\nend\nadpcm_mask 6\n", 6, 0, {0x02, 0x00, 0x63, 0xAA, 0x05}}),
    [](const testing::TestParamInfo<MaskSpelling>& info) { return std::string(info.param.name); });

}  // namespace
