/*
 * Checks the font bitmap: its 54-byte header, padded rows, two colours and bottom-up storage, then
 * each glyph's shape and which glyph glyph_of_code picks for a code. pixel flips y into the stored
 * row, lit judges a pixel by its green byte, and picture turns a glyph into 16 strings of '#' and
 * '.' for the shape tests to compare.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "display/font.h"

namespace {

// Pixel row y lives in stored row kGlyphHeight-1-y, as the bottom row comes first; glyphs lie side
// by side at 3 bytes a pixel, so with 6-pixel glyphs glyph 33 ('A') at x 0 starts 594 bytes into
// its row.
const std::uint8_t* pixel(int glyph, int x, int y) {
  return font_file().data() + kFontPixelOffset + (kGlyphHeight - 1 - y) * kFontRowBytes + (glyph * kGlyphWidth + x) * 3;
}

// Green is 32 in the blue background and 247 in the foreground, so 128 splits them.
bool lit(int glyph, int x, int y) { return pixel(glyph, x, y)[1] >= 128; }

// The glyph's 16 pixel rows of 6, '#' for foreground.
std::vector<std::string> picture(int glyph) {
  std::vector<std::string> rows;
  for (int y = 0; y < kGlyphHeight; ++y) {
    std::string row;
    for (int x = 0; x < kGlyphWidth; ++x) row += lit(glyph, x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// 54 header bytes are 14 of file header and 40 of information header; a row of 630 pixels is 1890
// bytes, padded to 1892, a multiple of four, so 16 rows take 30272 bytes and the file 30326.
TEST(FontFileTest, IsACompleteBitmapFileWithTheListedHeader) {
  const std::array<std::uint8_t, 54> expected = {
      'B', 'M', 0x76, 0x76, 0, 0,  // size 30326
      0, 0, 0, 0,                  // reserved
      54, 0, 0, 0,                 // pixel data offset
      40, 0, 0, 0,                 // information header size
      0x76, 0x02, 0, 0,            // width 630
      16, 0, 0, 0,                 // height 16, bottom row first
      1, 0, 24, 0,                 // one plane, 24 bits per pixel
      0, 0, 0, 0,                  // no compression
      0x40, 0x76, 0, 0,            // image size 30272
      0xC2, 0x0E, 0, 0,            // 3778 pixels per metre across
      0xC2, 0x0E, 0, 0,            // and down
      0, 0, 0, 0, 0, 0, 0, 0,      // no palette
  };
  // ASSERT stops the test before std::equal reads 54 bytes of a file that is too short.
  ASSERT_EQ(font_file().size(), 30326u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), font_file().begin()));
}

TEST(FontFileTest, RowsHold1890PixelBytesAndTwoZeroPaddingBytes) {
  for (int row = 0; row < 16; ++row) {
    // The first byte past the row's 630 pixels: 1944 for row 0.
    const std::size_t end = 54 + 1892 * row + 1890;
    EXPECT_EQ(font_file()[end], 0) << "row " << row;
    EXPECT_EQ(font_file()[end + 1], 0) << "row " << row;
  }
}

TEST(FontFileTest, EveryPixelIsBackgroundBlueOrForegroundNearWhite) {
  const std::set<std::array<std::uint8_t, 3>> colours = {{247, 32, 32}, {247, 247, 247}};
  for (int row = 0; row < 16; ++row) {
    for (int x = 0; x < 630; ++x) {
      const std::uint8_t* bytes = font_file().data() + 54 + 1892 * row + 3 * x;
      EXPECT_TRUE(colours.count({bytes[0], bytes[1], bytes[2]}) == 1) << "pixel " << x << " of stored row " << row;
    }
  }
}

// The file's first stored row is the glyphs' bottom pixel row: underscore's dots stand in
// the last dot row (pixel rows 14-15), a capital T's bar in the first (pixel rows 0-1).
TEST(FontFileTest, StoresTheBottomRowFirst) {
  // Printable glyphs count from code 32, so '_' is glyph 63 and 'T' glyph 52; 3*(6*glyph)+1 is the
  // green byte of the glyph's leftmost column.
  const int underscore = '_' - 32;
  const int capital_t = 'T' - 32;
  const std::uint8_t* first_stored_row = font_file().data() + 54;
  EXPECT_EQ(first_stored_row[3 * (6 * underscore) + 1], 247);
  EXPECT_EQ(first_stored_row[3 * (6 * capital_t) + 1], 32);
  const std::uint8_t* last_stored_row = font_file().data() + 54 + 1892 * 15;
  EXPECT_EQ(last_stored_row[3 * (6 * underscore) + 1], 32);
  EXPECT_EQ(last_stored_row[3 * (6 * capital_t) + 1], 247);
}

// Characters 32..126: five dot columns (the sixth blank), eight dot rows each drawn twice.
TEST(FontGlyphTest, PrintableGlyphsAreFiveByEightDotsWithEveryRowTwice) {
  for (int glyph = 0; glyph < 95; ++glyph) {
    for (int y = 0; y < 16; ++y) {
      // Column 5 is the blank sixth column; y ^ 1 pairs pixel rows 0 and 1, 2 and 3 and so on, the
      // two copies of one dot row.
      EXPECT_FALSE(lit(glyph, 5, y)) << "glyph " << glyph;
      for (int x = 0; x < 5; ++x) EXPECT_EQ(lit(glyph, x, y), lit(glyph, x, y ^ 1)) << "glyph " << glyph;
    }
  }
}

TEST(FontGlyphTest, OnlyTheSpaceIsBlankAndNoTwoGlyphsAreAlike) {
  std::set<std::vector<std::string>> seen;
  for (int glyph = 0; glyph < 95; ++glyph) {
    const std::vector<std::string> rows = picture(glyph);
    const bool blank = rows == std::vector<std::string>(16, "......");
    EXPECT_EQ(blank, glyph == 0) << "glyph " << glyph;
    // insert reports false when the same picture was already seen.
    EXPECT_TRUE(seen.insert(rows).second) << "glyph " << glyph << " repeats another";
  }
}

// Each dot row of five gains the blank sixth column and appears twice, so 8 dot rows give the 16
// pixel rows.
std::vector<std::string> doubled(const std::vector<std::string>& dot_rows) {
  std::vector<std::string> rows;
  for (const std::string& row : dot_rows) {
    rows.push_back(row + ".");
    rows.push_back(row + ".");
  }
  return rows;
}

TEST(FontGlyphTest, LettersAndDigitsAreLegible) {
  EXPECT_EQ(picture('A' - 32), doubled({".###.", "#...#", "#...#", "#...#", "#####", "#...#", "#...#", "....."}));
  EXPECT_EQ(picture('o' - 32), doubled({".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###.", "....."}));
  EXPECT_EQ(picture('4' - 32), doubled({"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#.", "....."}));
  EXPECT_EQ(picture('+' - 32), doubled({".....", "..#..", "..#..", "#####", "..#..", "..#..", ".....", "....."}));
}

// Descenders use the last dot row.
TEST(FontGlyphTest, DescendersReachTheLastDotRow) {
  for (const char letter : std::string("gjpqy")) EXPECT_TRUE(picture(letter - 32)[15].find('#') != std::string::npos) << letter;
  for (const char letter : std::string("acemnorsuvwxz")) EXPECT_EQ(picture(letter - 32)[15], "......") << letter;
}

// Expands (count, row) runs; each test's counts add to 16, the picture's height.
std::vector<std::string> rows_of(std::initializer_list<std::pair<int, const char*>> runs) {
  std::vector<std::string> rows;
  for (const auto& [count, row] : runs) rows.insert(rows.end(), count, row);
  return rows;
}

TEST(FontGlyphTest, KeyGlyphs) {
  // Glyphs 95 to 98, selected by codes 1 to 4 (95 also by 127), leave column 0 blank and use
  // column 5, unlike the printable glyphs.
  EXPECT_EQ(picture(95), rows_of({{2, "......"}, {2, ".#####"}, {8, ".#...#"}, {2, ".#####"}, {2, "......"}}));
  EXPECT_EQ(picture(96), rows_of({{2, ".#####"}, {6, ".#...#"}, {2, ".#####"}, {6, "......"}}));
  EXPECT_EQ(picture(97), rows_of({{2, "......"}, {12, ".#####"}, {2, "......"}}));
  EXPECT_EQ(picture(98), rows_of({{10, ".#####"}, {6, "......"}}));
}

TEST(FontGlyphTest, LevelSegmentsOfOneToSixUnits) {
  const char* widths[] = {"#.....", "##....", "###...", "####..", "#####.", "######"};
  for (int units = 1; units <= 6; ++units) {
    // Glyph 98 + units, 99 to 104 for codes 5 to 10, fills `units` columns from the left in the
    // top 14 rows: 3 units is glyph 101, "###...".
    EXPECT_EQ(picture(98 + units), rows_of({{14, widths[units - 1]}, {2, "......"}})) << units << " units";
  }
}

struct CodeCase {
  // An int so that 128..255 can be listed; the cast to char makes them negative where char is
  // signed.
  int code;
  int glyph;
};

void PrintTo(const CodeCase& test, std::ostream* os) { *os << "code " << test.code; }

class GlyphOfCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(GlyphOfCodeTest, SelectsTheGlyph) { EXPECT_EQ(glyph_of_code(static_cast<char>(GetParam().code)), GetParam().glyph); }

// Codes 1..10 select the special glyphs, 32..127 glyphs 0..95 (127 the white key, like 1);
// everything else, including 128..255 (negative as signed bytes), draws blank.
INSTANTIATE_TEST_SUITE_P(Codes, GlyphOfCodeTest,
                         ::testing::Values(CodeCase{0, 0}, CodeCase{1, 95}, CodeCase{4, 98}, CodeCase{10, 104},
                                           CodeCase{11, 0}, CodeCase{31, 0}, CodeCase{32, 0}, CodeCase{'A', 33},
                                           CodeCase{126, 94}, CodeCase{127, 95}, CodeCase{128, 0},
                                           CodeCase{0x82, 0}, CodeCase{255, 0}));

}  // namespace
