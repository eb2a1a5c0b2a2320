/*
 * Checks the 80 x 24 text screen that the player draws into a 512 x 384 pixel buffer. It covers
 * glyph placement, note names, and each channel row's 72-key keyboard and four-cell level bar. It
 * also covers the header and bottom rows, the elapsed-time text, and the title glyphs indexed in
 * Shift_JIS order. Every fixture test starts from clear_screen, and most call init_screen before
 * drawing. Results are read back through text_at, glyph_at_pixel, glyph_in_cell, title_cell and
 * screen_pixel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "screen_reading.h"

namespace {

class TextScreenTest : public ::testing::Test {
 protected:
  // Clearing before each test keeps one test's drawing from showing up in the next test's reads.
  void SetUp() override { clear_screen(); }
};

// ---- Note names ----

struct NoteCase {
  int note;
  const char* name;
};

void PrintTo(const NoteCase& test, std::ostream* os) { *os << "note " << test.note; }

class NoteNameTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NoteNameTest, NamesTheNote) {
  // note_name fills exactly four characters with no terminator, so the buffer holds four and the
  // check reads exactly four.
  char name[4];
  note_name(GetParam().note, name);
  // The octave is note / 12 and the name is note % 12. For example, 57 gives octave 4 and index 9,
  // "o4a "; 49 gives "o4c+".
  EXPECT_EQ(std::string(name, 4), GetParam().name);
}

// Only notes 0..107 are named: -1 and 108 both show "----".
INSTANTIATE_TEST_SUITE_P(Notes, NoteNameTest,
                         ::testing::Values(NoteCase{-1, "----"}, NoteCase{0, "o0c "}, NoteCase{48, "o4c "},
                                           NoteCase{49, "o4c+"}, NoteCase{57, "o4a "}, NoteCase{107, "o8b "},
                                           NoteCase{108, "----"}));

// ---- Text ----

TEST_F(TextScreenTest, TextColumnsStartSixPixelsApartAfterA16PixelBand) {
  put_text(3, 5, "Ab");
  // Column 3 starts at pixel 16 + 3 x 6 = 34 and text row 5 at pixel 80, 16 pixels per row. The
  // font is indexed from the space, so 'A' is glyph 'A' - 32.
  EXPECT_EQ(glyph_at_pixel(16 + 18, 80), 'A' - 32);
  EXPECT_EQ(glyph_at_pixel(16 + 24, 80), 'b' - 32);
  EXPECT_EQ(text_at(3, 5, 2), "Ab");
}

TEST_F(TextScreenTest, CharactersOutsideTheFontDrawBlank) {
  // The explicit length keeps the leading zero byte from ending the string.
  put_text(0, 0, std::string("\x00\x1F\x80\xC8\xFF", 5));
  EXPECT_EQ(text_at(0, 0, 5), "     ");
}

TEST_F(TextScreenTest, Code127DrawsTheWhiteKey) {
  put_text(0, 0, "\x7F");
  // 127 - 32 = 95, the slot right after the printable characters, which holds the unlit white key.
  EXPECT_EQ(glyph_in_cell(0, 0), 95);
}

TEST_F(TextScreenTest, AGlyphAtTheRightEdgeIsCutOff) {
  put_glyph(509, 0, 'A');
  // Only pixels 509..511 fit on the 512-pixel screen: nine bytes are three pixels of three bytes
  // each, matched against the start of the glyph's first row.
  EXPECT_EQ(std::memcmp(screen_pixel(509, 0), font_pixel('A' - 32, 0, 0), 9), 0);
}

// ---- Keyboard ----

std::string key_line(int lit_key) {
  std::string keys;
  for (int key = 0; key < 72; ++key) {
    // Semitones 1, 3, 6, 8 and 10 of each octave are the black keys, as on a piano starting at C.
    const bool black = key % 12 == 1 || key % 12 == 3 || key % 12 == 6 || key % 12 == 8 || key % 12 == 10;
    // Cell codes are 1 for a white key and 2 for a black one, plus 2 when lit. For example, key 13
    // gives 13 % 12 = 1, a black key, so code 4 when lit.
    keys += static_cast<char>((black ? 2 : 1) + (key == lit_key ? 2 : 0));
  }
  return keys;
}

TEST_F(TextScreenTest, KeyboardOfSevenOctavesStartingAtC) {
  // 255 is outside 0..71, so the line has no lit key; the keyboard starts at column 8, after the
  // name and level cells.
  draw_keyboard(3, 255);
  EXPECT_EQ(text_at(8, 3, 72), key_line(-1));
}

TEST_F(TextScreenTest, KeyZeroLightsTheLeftmostWhiteKey) {
  draw_keyboard(4, 0);
  EXPECT_EQ(glyph_in_cell(8, 4), 97);  // white key, sounding
  EXPECT_EQ(text_at(8, 4, 72), key_line(0));
}

TEST_F(TextScreenTest, ABlackKeyLightsAsABlackKey) {
  draw_keyboard(4, 13);
  // 13 % 12 = 1, so the second key of the second octave is black, and lit it draws glyph 98.
  EXPECT_EQ(glyph_in_cell(8 + 13, 4), 98);  // black key, sounding
}

TEST_F(TextScreenTest, KeysFrom72OnLightNothing) {
  // 0xF3 is the key shown for a PSG channel with no note, and 255 the key for none at all; both
  // must draw an unlit keyboard like 72.
  for (const int key : {72, 0xF3, 255}) {
    draw_keyboard(5, key);
    EXPECT_EQ(text_at(8, 5, 72), key_line(-1)) << "key " << key;
  }
}

// ---- Level bar ----

struct LevelCase {
  int level;
  // Shown as the four characters starting at column 4.
  const char* cells;  // codes 5..10 are segments of 1..6 units
};

void PrintTo(const LevelCase& test, std::ostream* os) { *os << "level " << test.level; }

class LevelTest : public TextScreenTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, FillsFourCellsOfSixUnits) {
  draw_level(7, GetParam().level);
  EXPECT_EQ(text_at(4, 7, 4), GetParam().cells);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTest,
                         ::testing::Values(LevelCase{0, "\x05   "}, LevelCase{1, "\x05   "}, LevelCase{6, "\x0A   "},
                                           LevelCase{7, "\x0A\x05  "}, LevelCase{14, "\x0A\x0A\x06 "},
                                           LevelCase{24, "\x0A\x0A\x0A\x0A"}, LevelCase{25, "\x0A\x0A\x0A\x0A"},
                                           LevelCase{255, "\x0A\x0A\x0A\x0A"}));

// ---- The initial screen ----

bool row_is_background(int y, int from_x, int to_x) {
  for (int x = from_x; x < to_x; ++x) {
    // Compares one three-byte pixel with the background value that init_screen paints.
    if (std::memcmp(screen_pixel(x, y), "\xF7\x20\x20", 3) != 0) return false;
  }
  return true;
}

TEST_F(TextScreenTest, InitialScreen) {
  init_screen(100);
  // The master volume appears as three digits after "vol", starting at column 16 of row 1.
  EXPECT_EQ(text_at(0, 0, 80), "| vo-rodivu win 1.16 |" + std::string(57, ' ') + "|");
  EXPECT_EQ(text_at(0, 1, 80), "| 000:00:00 vol 100% |" + std::string(57, ' ') + "|");
  EXPECT_EQ(text_at(0, 2, 80), std::string(80, '-'));
  // Rows 3..22 are the twenty channel rows: blank name and level cells, then an unlit keyboard.
  for (int row = 3; row <= 22; ++row) {
    EXPECT_EQ(text_at(0, row, 8), "        ") << "row " << row;
    EXPECT_EQ(text_at(8, row, 72), key_line(-1)) << "row " << row;
  }
  EXPECT_EQ(text_at(0, 23, 80), std::string(80, ' '));
  // The bands left of column 0 and right of column 79 are background too.
  for (int y = 0; y < 384; ++y) {
    EXPECT_TRUE(row_is_background(y, 0, 16)) << "pixel row " << y;
    EXPECT_TRUE(row_is_background(y, 496, 512)) << "pixel row " << y;
  }
}

TEST_F(TextScreenTest, MasterVolumeShowsThreeDigits) {
  // Values are zero-padded to three digits; 500 shows as is.
  for (const auto& [volume, digits] : {std::pair{5, "005"}, std::pair{80, "080"}, std::pair{500, "500"}}) {
    init_screen(volume);
    EXPECT_EQ(text_at(16, 1, 3), digits) << "volume " << volume;
  }
}

TEST_F(TextScreenTest, SongNameAtTheStartOfTheBottomRow) {
  init_screen(100);
  draw_song_name("TUNE    ");
  // The ninth character read is the space that follows the eight-character name.
  EXPECT_EQ(text_at(0, 23, 9), "TUNE     ");
}

// ---- Channel rows and time ----

TEST_F(TextScreenTest, ChannelRowsShowNameLevelAndKeyOfEveryRow) {
  init_screen(100);
  DisplayFrame frame{};
  // Each row starts nameless and at level 0 with no key, so rows the test does not set show the
  // idle look checked on screen row 4.
  for (int row = 0; row < kDisplayRows; ++row) frame.rows[row] = {{'-', '-', '-', '-'}, 0, kNoKey};
  frame.rows[0] = {{'o', '4', 'a', ' '}, 24, 45};
  frame.rows[19] = {{'S', 'M', 'P', '0'}, 7, 0};
  draw_channel_rows(frame);
  // Frame row n is drawn on screen row n + 3, as name, four level cells, then keyboard. Level 24
  // fills all four cells and key 45 lights one key.
  EXPECT_EQ(text_at(0, 3, 80), "o4a \x0A\x0A\x0A\x0A" + key_line(45));
  EXPECT_EQ(text_at(0, 4, 80), "----\x05   " + key_line(-1));
  // Level 7 fills one cell and one unit of the next.
  EXPECT_EQ(text_at(0, 22, 80), "SMP0\x0A\x05  " + key_line(0));
}

struct TimeCase {
  int tick;
  const char* text;
};

void PrintTo(const TimeCase& test, std::ostream* os) { *os << "tick " << test.tick; }

class ElapsedTimeTest : public TextScreenTest, public ::testing::WithParamInterface<TimeCase> {};

// Sixtieths of a second n = trunc(t x 60 / 59.94); minutes, seconds and hundredths of n.
TEST_P(ElapsedTimeTest, ShowsMinutesSecondsAndHundredths) {
  // For example, tick 72000: 72000 x 60 / 59.94 = 72072.07, truncated to 72072 sixtieths. That is
  // 1201 seconds = 20 minutes 1 second, and 12/60 = 0.20, so "020:01:20".
  EXPECT_EQ(elapsed_time_text(GetParam().tick), GetParam().text);
  init_screen(100);
  draw_elapsed_time(GetParam().tick);
  // The time sits between "| " and " vol" on row 1, so redrawing it must leave the rest of the row
  // intact.
  EXPECT_EQ(text_at(0, 1, 22), std::string("| ") + GetParam().text + " vol 100% |");
}

INSTANTIATE_TEST_SUITE_P(Ticks, ElapsedTimeTest,
                         ::testing::Values(TimeCase{0, "000:00:00"}, TimeCase{1, "000:00:01"},
                                           TimeCase{59, "000:00:98"}, TimeCase{60, "000:01:00"},
                                           TimeCase{3596, "000:59:98"}, TimeCase{3597, "001:00:00"},
                                           TimeCase{72000, "020:01:20"}));

// ---- Title ----

TEST_F(TextScreenTest, TitleOfFullWidthSpacesDrawsTwentyOneBlankCells) {
  init_screen(100);
  std::uint8_t title[42];
  // 0x81 0x40 is the full-width space, glyph code 0. Twenty-one such pairs fill the 42-byte title.
  for (int index = 0; index < 42; index += 2) title[index] = 0x81, title[index + 1] = 0x40;
  draw_title(title);
  // A title cell reads as 128 characters with '.' for every unset pixel.
  for (int index = 0; index < 21; ++index) EXPECT_EQ(title_cell(index), std::string(128, '.')) << "cell " << index;
  // Only the title band changes: the short name's cells and the cells after the title stay.
  EXPECT_EQ(text_at(0, 23, 12), std::string(12, ' '));
  EXPECT_EQ(glyph_at_pixel(256, 368), 0);
}

TEST_F(TextScreenTest, TitleGlyphsAreDrawnWithEveryRowTwice) {
  std::uint8_t title[42];
  for (int index = 0; index < 42; index += 2) title[index] = 0x81, title[index + 1] = 0x40;
  title[0] = 0x82, title[1] = 0xA0;   // あ
  title[40] = 0x88, title[41] = 0x9F;  // 亜
  draw_title(title);
  // Cells are filled left to right, one per two-byte pair: pair 0 goes to cell 0, and pair 20
  // (bytes 40 and 41) to cell 20.
  EXPECT_EQ(title_cell(0), cell_of_glyph(title_glyph_code(0x82, 0xA0)));
  EXPECT_EQ(title_cell(20), cell_of_glyph(title_glyph_code(0x88, 0x9F)));
}

struct GlyphCodeCase {
  std::uint8_t lead;
  std::uint8_t trail;
  int code;
};

void PrintTo(const GlyphCodeCase& test, std::ostream* os) { *os << std::hex << int{test.lead} << int{test.trail}; }

class TitleGlyphCodeTest : public ::testing::TestWithParam<GlyphCodeCase> {};

TEST_P(TitleGlyphCodeTest, CountsInShiftJisOrder) {
  // The code is lead index x 188 + trail index. For example, 0x82 0xA0 gives 1 x 188 + 63 + (0xA0
  // - 0x80) = 283.
  EXPECT_EQ(title_glyph_code(GetParam().lead, GetParam().trail), GetParam().code);
}

// 188 codes per lead byte: trail bytes 0x40..0x7E, then 0x80..0xFC; lead bytes 0x81..0x9F,
// then 0xE0..0xEF. Bytes outside these ranges add nothing.
INSTANTIATE_TEST_SUITE_P(Pairs, TitleGlyphCodeTest,
                         ::testing::Values(GlyphCodeCase{0x81, 0x40, 0}, GlyphCodeCase{0x81, 0x7E, 62},
                                           GlyphCodeCase{0x81, 0x80, 63}, GlyphCodeCase{0x81, 0xFC, 187},
                                           GlyphCodeCase{0x82, 0xA0, 283}, GlyphCodeCase{0x9F, 0xFC, 5827},
                                           GlyphCodeCase{0xE0, 0x40, 5828}, GlyphCodeCase{0xEF, 0xFC, 8835},
                                           GlyphCodeCase{'A', 'B', 2}, GlyphCodeCase{0x82, 0x7F, 188},
                                           GlyphCodeCase{0xF0, 0x20, 0}));

TEST(TitleGlyphTableTest, EveryCodeHasItsShiftJisCharacter) {
  for (int code = 0; code < kTitleGlyphCodes; ++code) {
    const ShiftJisPair pair = shift_jis_of_title_glyph(code);
    // ASSERT stops at the first code whose pair does not map back to it, instead of reporting
    // thousands of failures.
    ASSERT_EQ(title_glyph_code(pair.lead, pair.trail), code);
  }
}

// The table made from the 8 x 8 Japanese font: the full-width space is blank, kana and kanji
// are not, and the rows sit inside the cell.
TEST(TitleGlyphTableTest, GlyphsComeFromTheFont) {
  // Without the font every glyph is blank, so the checks below would all fail.
  if (!title_glyphs_from_font) GTEST_SKIP() << "built without the title font: every glyph is blank";
  auto blank = [](int code) {
    for (int row = 0; row < kTitleGlyphRows; ++row) {
      if (title_glyph_table[code][row] != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(blank(0));
  EXPECT_FALSE(blank(title_glyph_code(0x82, 0xA0)));  // あ
  EXPECT_FALSE(blank(title_glyph_code(0x83, 0x41)));  // ア
  EXPECT_FALSE(blank(title_glyph_code(0x88, 0x9F)));  // 亜
  EXPECT_FALSE(blank(title_glyph_code(0x82, 0x60)));  // Ａ
  EXPECT_TRUE(blank(title_glyph_code(0x85, 0x40)));   // a code that JIS X 0208 leaves empty
  int drawn = 0;
  for (int code = 0; code < kTitleGlyphCodes; ++code) drawn += blank(code) ? 0 : 1;
  EXPECT_GT(drawn, 6800);  // JIS X 0208 has 6879 characters
}

}  // namespace
