#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "driver_fixture.h"

namespace {

using RenderTest = DriverTest;

SongBuilder song_of(std::vector<std::uint8_t> commands) {
  SongBuilder song;
  song.commands = std::move(commands);
  return song;
}

TEST_F(RenderTest, AnEndOfTickRendersOneTick) {
  ASSERT_EQ(load(song_of({0xFF, 0xFF})), "");
  EXPECT_GT(render(1), 0);
  EXPECT_EQ(tick_, 1);
  EXPECT_TRUE(sound_driver.chips_exist);
}

// The tick that meets the end command is rendered but not counted.
TEST_F(RenderTest, AnEndCommandEndsTheSongWithoutCountingItsTick) {
  ASSERT_EQ(load(song_of({0xFF, 0xFF, 0xFE})), "");
  EXPECT_EQ(render(60), 0);
  EXPECT_EQ(tick_, 2);
  EXPECT_FALSE(sound_driver.chips_exist);
  release();  // harmless after the end
  release();
}

TEST_F(RenderTest, RenderingStopsAtTheRequestedCount) {
  ASSERT_EQ(load(song_of(std::vector<std::uint8_t>(100, 0xFF))), "");
  EXPECT_GT(render(10), 0);
  EXPECT_EQ(tick_, 10);
}

bool every_display_frame_is_clear() {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(sound_driver.frames);
  return std::all_of(bytes, bytes + sizeof sound_driver.frames, [](std::uint8_t byte) { return byte == 0; });
}

// A PSG note shows on every tick it plays; clearing takes every tick rendered since the last
// clear, however many renders it took, and a later song starts from a clear history again.
TEST_F(RenderTest, ClearingTheDisplayFramesClearsEveryRenderedTick) {
  clear_display_frames();
  SongBuilder song;
  song.command({0x40, 0xFE, 0x41, 0x00, 0x48, 0x0F});
  for (int tick = 0; tick < 40; ++tick) song.end_tick();
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(10), 0);
  ASSERT_GT(render(25), 0);
  ASSERT_NE(sound_driver.frames[34].rows[0].level, 0);
  clear_display_frames();
  EXPECT_TRUE(every_display_frame_is_clear());
  ASSERT_EQ(load(song), "");
  ASSERT_GT(render(5), 0);
  clear_display_frames();
  EXPECT_TRUE(every_display_frame_is_clear());
}

struct EndTickCase {
  std::int32_t end_tick;
  int expected_ticks;
};

// Names the case in test listings.
void PrintTo(const EndTickCase& test, std::ostream* os) { *os << "end tick " << test.end_tick; }

class EndTickRenderTest : public RenderTest, public ::testing::WithParamInterface<EndTickCase> {};

// The end tick is reached when the tick index is at or past it: end tick 0 renders one tick.
TEST_P(EndTickRenderTest, StopsAtTheEndTick) {
  sound_driver.values.end_tick = GetParam().end_tick;
  ASSERT_EQ(load(song_of(std::vector<std::uint8_t>(100, 0xFF))), "");
  EXPECT_EQ(render(60), 0);
  EXPECT_EQ(tick_, GetParam().expected_ticks);
}

INSTANTIATE_TEST_SUITE_P(EndTicks, EndTickRenderTest,
                         ::testing::Values(EndTickCase{0, 1}, EndTickCase{1, 1}, EndTickCase{5, 5}));

class LoopCountTest : public RenderTest, public ::testing::WithParamInterface<int> {};

// One tick of song, then a jump back to its start: with loop count L the looped section
// plays L + 1 times, and the (L + 1)-th jump ends the song after jumping.
TEST_P(LoopCountTest, TheLoopedSectionPlaysLoopCountPlusOneTimes) {
  const int loop_count = GetParam();
  sound_driver.values.loop_count = loop_count;
  ASSERT_EQ(load(song_of({0x50, 0x01, 0xFF, 0xFD, 0x00, 0x00, 0x00})), "");
  EXPECT_EQ(render(100), 0);
  EXPECT_EQ(tick_, loop_count + 1);
  EXPECT_EQ(sound_driver.loop_count, loop_count + 1);
  EXPECT_EQ(sound_driver.read_pos, sound_driver.song.command_base);
}

INSTANTIATE_TEST_SUITE_P(LoopCounts, LoopCountTest, ::testing::Values(0, 1, 3, 20));

// ---- Songs that never end their tick, or run off their image ----

// A jump far beyond the image and its zero padding ends the song instead of reading there.
TEST_F(RenderTest, AJumpBeyondTheImageEndsTheSong) {
  sound_driver.values.loop_count = 5;
  ASSERT_EQ(load(song_of({0xFF, 0xFD, 0xFF, 0xFF, 0xFF})), "");
  EXPECT_EQ(render(10), 0);
  EXPECT_EQ(tick_, 1);
  EXPECT_TRUE(sound_driver.read_past_image);
}

// A jump near the end of the zero padding: the zero commands run off the image.
TEST_F(RenderTest, ZeroBytesUpToTheEndOfTheImageEndTheSong) {
  sound_driver.values.loop_count = 5;
  const SongBuilder song = song_of({0xFD, 0x40, 0x00, 0x00});
  ASSERT_EQ(load(song), "");
  // Bank 0x40 lands 1 MiB past the first command byte: near the end of the padding.
  ASSERT_LT(sound_driver.song.command_base + 0x40 * 0x4000, sound_driver.song.image_size);
  EXPECT_EQ(render(10), 0);
  EXPECT_EQ(tick_, 0);
  EXPECT_TRUE(sound_driver.read_past_image);
}

// An FM stream frame that reads past the image ends the song too. The jump comes from a
// macro, so that the tick can end (from the queue) with read_pos beyond the image.
TEST_F(RenderTest, AStreamFrameBeyondTheImageEndsTheSong) {
  sound_driver.values.loop_count = 5;
  SongBuilder song = song_of({0xAD, 0x01, 0x10, 0xE0});
  song.macros = {{{0xFD, 0xFF, 0xFF, 0xFF, 0xFF}}};
  ASSERT_EQ(load(song), "");
  EXPECT_EQ(render(10), 0);
  EXPECT_EQ(tick_, 1);
}

// A macro that inserts itself never reaches an end of tick: the tick's work is bounded.
TEST_F(RenderTest, AMacroThatInsertsItselfEndsTheSong) {
  SongBuilder song = song_of({0xE0, 0xFF});
  song.macros = {{{0x50, 0x01, 0xE0}}};
  ASSERT_EQ(load(song), "");
  EXPECT_EQ(render(10), 0);
  EXPECT_EQ(tick_, 0);
}

// A jump into bytes that hold no end-of-tick command: they run on into the zero padding,
// whose commands (register 0 writes) never end the tick either.
TEST_F(RenderTest, AJumpIntoBytesWithoutEndOfTickEndsTheSong) {
  sound_driver.values.loop_count = 20;
  std::vector<std::uint8_t> commands = {0xFD, 0x00, 0x05, 0x00, 0xFF};
  commands.insert(commands.end(), 100, 0xAC);
  ASSERT_EQ(load(song_of(commands)), "");
  EXPECT_EQ(render(10), 0);
  EXPECT_EQ(tick_, 0);
}

// A tick may read kMaxBytesPerTick command and operand bytes; a tick that needs more is taken
// as never ending.
TEST_F(RenderTest, ATickReadsAtMostItsByteBudget) {
  std::vector<std::uint8_t> commands(kMaxBytesPerTick - 1, 0xAC);
  commands.push_back(0xFF);
  ASSERT_EQ(load(song_of(commands)), "");
  EXPECT_GT(render(1), 0);
  commands.insert(commands.begin(), 0xAC);
  ASSERT_EQ(load(song_of(commands)), "");
  EXPECT_EQ(render(1), 0);
  EXPECT_EQ(tick_, 0);
}

// Regression: the bound counted commands, not bytes. A tick that expanded a macro of
// nine-channel note writes (19 bytes and 27 chip writes a command) thousands of times stayed
// under it: it took 36 ms in an optimised build, twice its real time, and 600 such ticks ran
// for over a minute under the sanitizers, far past the fuzzer's timeout.
TEST_F(RenderTest, ATickOfMacrosFullOfNoteWritesIsCutShort) {
  SongBuilder song = song_of(std::vector<std::uint8_t>(4600, 0xE0));
  song.macros = {nine_channel_notes_macro(13)};
  song.end_tick();
  ASSERT_EQ(load(song), "");
  EXPECT_EQ(render(1), 0);
  EXPECT_EQ(tick_, 0);
}

TEST_F(RenderTest, RenderingWithoutASongEndsAtOnce) {
  ASSERT_NE(load_path(path_of("missing.zu")), "");
  release();
  EXPECT_EQ(render(1), 0);
  EXPECT_EQ(tick_, 0);
}

}  // namespace
