/*
 * Tests how playback is shown: heard_position estimates the byte being heard in the WAV image,
 * displayed_tick and update_frame turn it into a rendered tick and draw that tick's rows, time and
 * waveform, and separate tests cover recolour, presented_area and status_text. The fixture sets a
 * zeroed four-second stereo image behind the 44-byte header, plays from frame 100000 with no time
 * since the last fill, mode 3, 1000 rendered ticks and 1000 frames; each test changes only the
 * fields it needs and reads the screen back through the screen_reading helpers.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "display/presentation.h"
#include "screen_reading.h"

namespace {

constexpr std::int64_t kFirstFrame = 44;  // the WAV header comes first

class PresentationTest : public ::testing::Test {
 protected:
  // init_screen draws the initial screen with volume 100, which the later text checks read back.
  void SetUp() override {
    clear_screen();
    init_screen(100);
    // 44 + 4 * 44100 * 4 = 705644 bytes: four seconds of 4-byte stereo frames.
    image_.assign(kFirstFrame + 4 * 44100 * 4, 0);
    playback_.output_image = image_.data();
    playback_.output_image_bytes = image_.size();
    playback_.frame_bytes = 4;
    playback_.play_position = kFirstFrame + 4 * 100000;
    // Equal clocks mean no time since the last fill, so only the mode and the buffer move the
    // estimate.
    playback_.last_fill_clock = 5000;
    playback_.clock = 5000;
    playback_.display_fix = 3;
    playback_.tick_count = 1000;
    playback_.frames = frames_.data();
  }

  void put_sample(std::int64_t offset, int value) {
    image_[offset] = static_cast<std::uint8_t>(value);
    image_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }

  // The rows lit in pixel column x of the waveform view, top to bottom.
  static std::vector<int> lit_rows(int x) {
    std::vector<int> rows;
    // Rows 0 to 31 are the two text rows the view covers; only foreground pixels, 247 in every
    // byte, count as lit.
    for (int y = 0; y < 32; ++y) {
      const std::uint8_t* pixel = screen_pixel(x, y);
      if (pixel[0] == 247 && pixel[1] == 247 && pixel[2] == 247) rows.push_back(y);
    }
    return rows;
  }

  static std::vector<int> rows_from_to(int first, int last) {
    std::vector<int> rows;
    for (int y = first; y <= last; ++y) rows.push_back(y);
    return rows;
  }

  std::vector<std::uint8_t> image_;
  std::vector<DisplayFrame> frames_ = std::vector<DisplayFrame>(1000);
  HeardPlayback playback_{};
};

// ---- Heard position ----

// The frame heard lies one device buffer (8192 frames) behind the next one handed over.
TEST_F(PresentationTest, ModeThreeEstimatesOneDeviceBufferBehind) {
  // 8192 frames of 4 bytes are 32768 bytes; mode 3 adds no shift.
  EXPECT_EQ(heard_position(playback_), playback_.play_position - 32768);
}

TEST_F(PresentationTest, EachModeStepShiftsATenthOfASecond) {
  playback_.display_fix = 0;
  // Mode 0 is three steps below mode 3: 3 * 4410 = 13230 frames, 52920 bytes, earlier; mode 6 as
  // far later.
  EXPECT_EQ(heard_position(playback_), playback_.play_position - 32768 - 4 * 13230);
  playback_.display_fix = 6;
  EXPECT_EQ(heard_position(playback_), playback_.play_position - 32768 + 4 * 13230);
}

TEST_F(PresentationTest, TimeSinceTheLastFillMovesTheEstimateOn) {
  playback_.clock = playback_.last_fill_clock + 100;
  EXPECT_EQ(heard_position(playback_), playback_.play_position - 32768 + 4 * 4410);
}

// 1 ms is 44.1 frames; mode 2 takes 4410 off: trunc(-4365.9) = -4365 frames.
TEST_F(PresentationTest, TheFrameCountIsTruncatedTowardZero) {
  playback_.clock = playback_.last_fill_clock + 1;
  playback_.display_fix = 2;
  // The frame count is truncated before it becomes bytes, so the shift is 4 * 4365 = 17460, a
  // whole number of frames.
  EXPECT_EQ(heard_position(playback_), playback_.play_position - 32768 - 4 * 4365);
}

TEST_F(PresentationTest, NoTimePassesOnceTheDataRanOut) {
  // last_fill_clock -1 marks that the data ran out; the clock is then ignored however far on.
  playback_.last_fill_clock = -1;
  playback_.clock = 123456;
  EXPECT_EQ(heard_position(playback_), playback_.play_position - 32768);
}

TEST_F(PresentationTest, TheEstimateNeverLiesBeforeTheFirstFrame) {
  playback_.play_position = kFirstFrame;
  playback_.display_fix = 0;
  // Mode 0 would put the estimate 85688 bytes before the first frame; it is held there instead.
  EXPECT_EQ(heard_position(playback_), kFirstFrame);
}

TEST_F(PresentationTest, MonoFramesAreTwoBytes) {
  playback_.frame_bytes = 2;
  playback_.display_fix = 4;
  // The buffer is 8192 * 2 = 16384 bytes, and mode 4's 4410 frames later are 8820 bytes.
  EXPECT_EQ(heard_position(playback_), playback_.play_position - 16384 + 2 * 4410);
}

// ---- Displayed tick ----

TEST(DisplayedTickTest, NearTheStartTickZeroIsShown) { EXPECT_EQ(displayed_tick(kFirstFrame, 60, 4), 0); }

// One second of frames is 59.94 ticks.
TEST(DisplayedTickTest, CountsTicksOfTheFramesBeforeThePosition) {
  // 44100 frames at 59.94 ticks a second give 59.94, rounded down to 59; ten seconds give 599.4,
  // so 599.
  EXPECT_EQ(displayed_tick(kFirstFrame + 4 * 44100, 1000, 4), 59);
  EXPECT_EQ(displayed_tick(kFirstFrame + 4 * 44100 * 10, 1000, 4), 599);
  EXPECT_EQ(displayed_tick(kFirstFrame + 2 * 44100, 1000, 2), 59);
}

TEST(DisplayedTickTest, NeverPassesTheLastRenderedTick) {
  // The tick is capped at tick_count - 1: 29 of 30 rendered, and -1 when none is.
  EXPECT_EQ(displayed_tick(kFirstFrame + 4 * 44100 * 10, 30, 4), 29);
  EXPECT_EQ(displayed_tick(kFirstFrame + 4 * 44100 * 10, 600, 4), 599);
  EXPECT_EQ(displayed_tick(kFirstFrame + 4 * 44100 * 10, 0, 4), -1);
}

// Mode 6 looks 0.3 s ahead, but only as far as the rendering has come.
TEST_F(PresentationTest, ModeSixShowsNoTickThatHasNotBeenRendered) {
  playback_.play_position = kFirstFrame + 4 * (44100 * 2 + 8192);  // heard: 2 s, tick 119
  playback_.tick_count = 130;
  playback_.display_fix = 6;
  // Mode 6 adds 0.3 s: 2.3 * 59.94 = 137.9, capped to 129 with 130 ticks rendered; mode 0 takes
  // 0.3 s off: 1.7 * 59.94 = 101.9, so 101.
  EXPECT_EQ(update_frame(playback_), 129);
  playback_.tick_count = 1000;
  EXPECT_EQ(update_frame(playback_), 137);
  playback_.display_fix = 0;
  EXPECT_EQ(update_frame(playback_), 101);
}

// ---- Waveform view ----

TEST_F(PresentationTest, WaveformBarsGoUpForPositiveAndDownForNegativeSound) {
  const std::int64_t position = kFirstFrame + 4 * 1000;
  put_sample(position + 0, 32767), put_sample(position + 2, 32767);        // x 0: v = 15
  put_sample(position + 8, -32768), put_sample(position + 10, -32768);     // x 1: v = -16
  put_sample(position + 16, 2048), put_sample(position + 18, 0);           // x 2: v = 0
  put_sample(position + 20, 32767), put_sample(position + 22, 32767);      //   (a frame not shown)
  put_sample(position + 24, 4096), put_sample(position + 26, 0);           // x 3: v = 1
  put_sample(position + 32, -4096), put_sample(position + 34, 0);          // x 4: v = -1
  put_sample(position + 40, -2047), put_sample(position + 42, -2048);      // x 5: (-4095) / 2 -> v = 0
  put_sample(position + 8 * 341, 16384), put_sample(position + 8 * 341 + 2, 16384);  // x 341: v = 8
  draw_waveform(playback_, position);
  // View column k is pixel column 148 + k and shows frame 2k. A bar of |v| rows ends at row 16:
  // rows 17 - v to 16 for positive v, 16 to 15 - v for negative, none for zero; so column 341, v =
  // 8, lights pixel column 489, rows 9 to 16.
  EXPECT_EQ(lit_rows(148), rows_from_to(2, 16));
  EXPECT_EQ(lit_rows(149), rows_from_to(16, 31));
  EXPECT_EQ(lit_rows(150), std::vector<int>{});
  EXPECT_EQ(lit_rows(151), std::vector<int>{16});
  EXPECT_EQ(lit_rows(152), std::vector<int>{16});
  EXPECT_EQ(lit_rows(153), std::vector<int>{});
  EXPECT_EQ(lit_rows(489), rows_from_to(9, 16));
}

TEST_F(PresentationTest, MonoWaveformTakesEverySecondTwoByteFrame) {
  playback_.frame_bytes = 2;
  const std::int64_t position = kFirstFrame + 2 * 1000;
  put_sample(position, -8192);      // x 0: v = -4
  put_sample(position + 2, 32767);  //   (a frame not shown)
  put_sample(position + 4, 8192);   // x 1: v = 4
  draw_waveform(playback_, position);
  // Column 1 reads the third 2-byte frame, 4 bytes on.
  EXPECT_EQ(lit_rows(148), rows_from_to(16, 19));
  EXPECT_EQ(lit_rows(149), rows_from_to(13, 16));
}

TEST_F(PresentationTest, TheViewIsBlankedFirstAndKeepsItsBorders) {
  // Cells 22 to 78 of text rows 0 and 1 are the view's inside; the '|' at columns 21 and 79 stay
  // while the X's are blanked.
  put_text(22, 0, std::string(57, 'X'));
  put_text(22, 1, std::string(57, 'X'));
  draw_waveform(playback_, kFirstFrame);
  EXPECT_EQ(text_at(21, 0, 59), "|" + std::string(57, ' ') + "|");
  EXPECT_EQ(text_at(21, 1, 59), "|" + std::string(57, ' ') + "|");
}

TEST_F(PresentationTest, SoundPastTheImageReadsAsSilence) {
  for (std::size_t offset = kFirstFrame; offset + 1 < image_.size(); offset += 2) put_sample(static_cast<std::int64_t>(offset), 20000);
  // Starting 80 bytes, 20 frames, before the end, columns 0 to 9 read frames 0 to 18, and from
  // column 10 on each frame lies past the end; 20000 / 2048 truncates to 9, so rows 8 to 16.
  draw_waveform(playback_, static_cast<std::int64_t>(image_.size()) - 8 * 10);
  EXPECT_EQ(lit_rows(148 + 9), rows_from_to(8, 16));
  EXPECT_EQ(lit_rows(148 + 10), std::vector<int>{});
  EXPECT_EQ(lit_rows(489), std::vector<int>{});
}

// ---- Frame update ----

TEST_F(PresentationTest, TheFrameUpdateShowsTheRowsAndTimeOfTheHeardTick) {
  for (int tick = 0; tick < 1000; ++tick) {
    // Each row starts as '----' with level 0 and no key; row 0 then gets a name and level that
    // vary with the tick, so the tick shown can be told from the screen.
    for (DisplayRow& row : frames_[tick].rows) row = {{'-', '-', '-', '-'}, 0, kNoKey};
    note_name(tick % 108, frames_[tick].rows[0].name);
    frames_[tick].rows[0].level = static_cast<std::uint8_t>(tick % 25);
  }
  playback_.play_position = kFirstFrame + 4 * (44100 * 10 + 8192);  // heard: 10 s, tick 599
  EXPECT_EQ(update_frame(playback_), 599);
  char name[4];
  note_name(599 % 108, name);
  // Frame row 0 is drawn in text row 3: its name in cells 0 to 3, its level in cells 4 to 7.
  EXPECT_EQ(text_at(0, 3, 4), std::string(name, 4));
  EXPECT_EQ(text_at(4, 3, 4), "\x0A\x0A\x0A\x0A");  // level 599 % 25 = 24
  EXPECT_EQ(text_at(2, 1, 9), elapsed_time_text(599));
  EXPECT_EQ(text_at(2, 1, 9), "000:09:98");
}

TEST_F(PresentationTest, BeforeAnyTickIsRenderedTheRowsAndTimeStay) {
  // With no tick rendered update_frame returns -1 and leaves the initial rows and time, but the
  // estimate, held at the first frame, still feeds the waveform.
  playback_.tick_count = 0;
  put_sample(kFirstFrame, 32767), put_sample(kFirstFrame + 2, 32767);
  playback_.play_position = kFirstFrame;
  EXPECT_EQ(update_frame(playback_), -1);
  EXPECT_EQ(text_at(0, 1, 22), "| 000:00:00 vol 100% |");
  EXPECT_EQ(text_at(0, 3, 8), "        ");
  EXPECT_EQ(lit_rows(148), rows_from_to(2, 16));  // the view still reads the first frames
}

// ---- Presentation ----

TEST(ColourSchemeTest, TheColButtonCyclesThroughThreeSchemes) {
  EXPECT_EQ(next_scheme(0), 1);
  EXPECT_EQ(next_scheme(1), 2);
  EXPECT_EQ(next_scheme(2), 0);
}

struct SchemeCase {
  int scheme;
  std::array<std::uint8_t, 3> background;  // blue, green, red
  std::array<std::uint8_t, 3> foreground;
};

void PrintTo(const SchemeCase& test, std::ostream* os) { *os << "scheme " << test.scheme; }

class RecolourTest : public ::testing::TestWithParam<SchemeCase> {};

// The cases expect scheme 3 to give scheme 0's colours.
TEST_P(RecolourTest, PixelsTakeTheSchemesColoursByTheirGreenByte) {
  clear_screen();
  const std::uint8_t greens[] = {0, 32, 127, 128, 247, 255};
  // Pixels past the sixth keep green 0 from clear_screen; 127 and 128 sit either side of the
  // foreground threshold.
  for (int index = 0; index < 6; ++index) text_screen.pixels[3 * index + 1] = greens[index];
  recolour(GetParam().scheme);
  for (int index = 0; index < 6; ++index) {
    const std::uint8_t* pixel = text_screen.pixels + 3 * index;
    // Each scheme's background has green 32 and its foreground green 247, so a second recolour
    // sorts every pixel the same way.
    const auto& expected = greens[index] >= 128 ? GetParam().foreground : GetParam().background;
    EXPECT_EQ((std::array<std::uint8_t, 3>{pixel[0], pixel[1], pixel[2]}), expected) << "green " << int{greens[index]};
  }
  // The recoloured image keeps the foreground rule: recolouring again changes nothing.
  const std::vector<std::uint8_t> once(text_screen.pixels, text_screen.pixels + kScreenBytes);
  recolour(GetParam().scheme);
  EXPECT_TRUE(std::equal(once.begin(), once.end(), text_screen.pixels));
}

// (red, green, blue) = background 32, 32, 247 / foreground 247, 247, 247; 32, 32, 32 /
// 247, 247, 247; 32, 32, 32 / 32, 247, 32, stored as blue, green, red.
INSTANTIATE_TEST_SUITE_P(Schemes, RecolourTest,
                         ::testing::Values(SchemeCase{0, {247, 32, 32}, {247, 247, 247}},
                                           SchemeCase{1, {32, 32, 32}, {247, 247, 247}},
                                           SchemeCase{2, {32, 32, 32}, {32, 247, 32}},
                                           SchemeCase{3, {247, 32, 32}, {247, 247, 247}}));

struct AreaCase {
  int width;
  int height;
  PresentedArea expected;
};

void PrintTo(const AreaCase& test, std::ostream* os) { *os << test.width << " x " << test.height; }

class PresentedAreaTest : public ::testing::TestWithParam<AreaCase> {};

TEST_P(PresentedAreaTest, SnapsToHalvesOfTheImageSize) {
  // A side a few pixels from a multiple of 256 or 192 snaps to it (514 to 512, 191 to 192, 516 to
  // 512); 517 and 389, five off, and a height of 500 stay; in every case listed the scale is the
  // resulting width over 256, rounded down.
  const PresentedArea area = presented_area(GetParam().width, GetParam().height);
  EXPECT_EQ(area.width, GetParam().expected.width);
  EXPECT_EQ(area.height, GetParam().expected.height);
  EXPECT_EQ(area.scale, GetParam().expected.scale);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PresentedAreaTest,
                         ::testing::Values(AreaCase{514, 386, {512, 384, 2}}, AreaCase{770, 578, {768, 576, 3}},
                                           AreaCase{600, 450, {600, 450, 2}}, AreaCase{257, 191, {256, 192, 1}},
                                           AreaCase{1030, 770, {1024, 768, 4}}, AreaCase{770, 500, {768, 500, 3}},
                                           AreaCase{516, 500, {512, 500, 2}}, AreaCase{517, 389, {517, 389, 2}}));

TEST(StatusTextTest, OkOnlyWhenTheSongRenderedToItsEnd) {
  // Any nonzero argument, positive or negative, gives "OK--".
  EXPECT_EQ(status_text(0), "OK");
  EXPECT_EQ(status_text(1500), "OK--");
  EXPECT_EQ(status_text(-1), "OK--");
}

}  // namespace
