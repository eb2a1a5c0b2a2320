// Note names and the pitch values each sound source takes for them.

#include <gtest/gtest.h>

#include <cmath>

#include "song_assembler/note_pitch.h"

namespace {

TEST(NoteNames, ReadSharpsFlatsAndOctaves) {
  EXPECT_EQ(parse_note_name("a4"), 57);
  EXPECT_EQ(parse_note_name("c4"), 48);
  EXPECT_EQ(parse_note_name("c#4"), 49);
  EXPECT_EQ(parse_note_name("db4"), 49);
  EXPECT_EQ(parse_note_name("b3"), 47);
  EXPECT_EQ(parse_note_name("bb3"), 46);
  EXPECT_FALSE(parse_note_name("h4"));
  EXPECT_FALSE(parse_note_name("cb0"));  // below c0
  EXPECT_FALSE(parse_note_name("c"));
}

TEST(NotePitches, A4InEverySource) {
  EXPECT_NEAR(note_frequency(57), 440.0, 1e-9);
  EXPECT_EQ(psg_period_of(440.0), 254);       // 111860.78 / 440
  EXPECT_EQ(waveform_period_of(440.0), 918);  // 440 / 0.4791
  const FmFrequency fm = fm_frequency_of(440.0);
  EXPECT_EQ(fm.block, 4);
  EXPECT_NEAR(fm.fnum * 3579545.0 / 72 / 524288 * (1 << fm.block), 440.0, 1.0);
}

// Every pitch byte has a name that reads back as the same byte.
TEST(StreamPitches, EveryByteRoundTripsThroughItsName) {
  for (int pitch = 0; pitch < 256; ++pitch) {
    const std::string name = stream_pitch_name(static_cast<std::uint8_t>(pitch));
    EXPECT_EQ(parse_stream_pitch(name), pitch) << name;
  }
}

TEST(StreamPitches, NotesTakeTheNearestByte) {
  EXPECT_EQ(stream_pitch_name(*parse_stream_pitch("a4")), "a4");
  EXPECT_EQ(*parse_stream_pitch("a4+1"), *parse_stream_pitch("a4") + 1);
  EXPECT_EQ(*parse_stream_pitch("c5") - *parse_stream_pitch("c4"), 37);  // 36 to 37 steps an octave
}

}  // namespace
