/*
 * Draws the text screen into one shared pixel image. put_glyph copies clipped font glyphs into
 * text_screen.pixels, and put_text lays characters out on the 80-column grid. The keyboard, level,
 * header, channel-row and elapsed-time drawers all go through put_text or put_glyph; only
 * draw_title writes pixels itself, expanding 8 x 8 title glyphs into 8 x 16 cells. init_screen
 * paints the whole image once, and after that draw_channel_rows and draw_elapsed_time repaint only
 * their own cells.
 */
#include "display/text_screen.h"

#include <algorithm>
#include <cstring>

#include "display/font.h"
#include "display/title_glyphs.h"

// The single image every drawing function writes; with static storage it starts all zero, that is
// black, until init_screen paints it.
TextScreen text_screen;

namespace {

constexpr int kRowHeight = kGlyphHeight;  // text row r starts at pixel y = 16r
constexpr int kBlankCode = ' ';
// Blanking a row covers the whole width: glyphs side by side from x = 0, and one more flush
// with the right edge.
constexpr int kBlankingGlyphs = 85;
// The x of a glyph whose right edge meets the image's right edge: 512 - 6 = 506 with 6-pixel
// glyphs.
constexpr int kLastGlyphX = kScreenWidth - kGlyphWidth;

constexpr std::string_view kFirstHeader = "| vo-rodivu win 1.16 |";
constexpr std::string_view kSecondHeader = "| 000:00:00 vol 100% |";
// In kSecondHeader the time "000:00:00" starts at column 2 and the volume digits "100" at column
// 16.
constexpr int kTimeColumn = 2;
constexpr int kVolumeColumn = 16;
constexpr int kRightBorderColumn = kTextColumns - 1;
constexpr int kDashRow = 2;
constexpr int kLastChannelTextRow = kFirstChannelTextRow + kDisplayRows - 1;

// Keys i mod 12 = 1, 3, 6, 8 and 10 of an octave are black.
constexpr bool kBlackKeys[12] = {false, true, false, true, false, false, true, false, true, false, true, false};
constexpr int kKeysInOctave = 12;

constexpr int kSixtiethsPerSecond = 60;
constexpr int kSecondsPerMinute = 60;

// Title pixels: lit dots full green, unlit ones black, as (blue, green, red).
constexpr std::uint8_t kTitleLit[3] = {0, 255, 0};
constexpr std::uint8_t kTitleUnlit[3] = {0, 0, 0};
constexpr int kTitleCellWidth = 8;

// No bounds are checked here, so callers must keep x and y inside the image.
std::uint8_t* pixel_at(int x, int y) {
  return text_screen.pixels + std::size_t{static_cast<unsigned>(y)} * kScreenRowBytes + x * kScreenPixelBytes;
}

// The value in `width` digits: the decimal text of value + 10^width without its first
// character (5 in three digits is "005").
std::string padded_digits(int value, int width) {
  // Example: value 5 in width 3 gives bias 1000, then "1005", then "005". A value of 10^width or
  // more keeps only its low digits: 1234 in three digits becomes "234".
  int bias = 1;
  for (int digit = 0; digit < width; ++digit) bias *= 10;
  return std::to_string(value + bias).substr(1, width);
}

}  // namespace

void put_glyph(int x, int y, char code) noexcept {
  const std::uint8_t* font = font_file().data();
  const int glyph = glyph_of_code(code);
  // Horizontal clipping: at x = -2, glyph columns 2..5 land on pixels 0..3; at x = 508, columns
  // 0..3 fill 508..511. If no column is left, nothing is drawn.
  const int first_column = std::max(0, -x);
  const int last_column = std::min(kGlyphWidth, kScreenWidth - x);
  if (first_column >= last_column) return;
  for (int row = 0; row < kGlyphHeight; ++row) {
    // Rows outside the image are skipped one at a time, so a glyph partly above or below the
    // screen is still drawn in part.
    if (y + row < 0 || y + row >= kScreenHeight) continue;
    // The bitmap's rows are stored bottom row first.
    const std::uint8_t* source = font + kFontPixelOffset + (kGlyphHeight - 1 - row) * kFontRowBytes +
                                 (glyph * kGlyphWidth + first_column) * kScreenPixelBytes;
    // Each glyph is a kGlyphWidth-pixel slice of one wide bitmap row, so one memcpy copies the
    // visible run of a glyph row.
    std::memcpy(pixel_at(x + first_column, y + row), source, (last_column - first_column) * kScreenPixelBytes);
  }
}

void put_text(int column, int row, std::string_view text) noexcept {
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Column c maps to pixel x = 16 + 6c and row r to y = 16r. Text does not wrap: anything beyond
    // the image edge is clipped by put_glyph.
    put_glyph(kTextLeft + kGlyphWidth * (column + static_cast<int>(index)), kRowHeight * row, text[index]);
  }
}

void draw_keyboard(int row, int key) {
  for (int index = 0; index < kKeyboardKeys; ++index) {
    const bool black = kBlackKeys[index % kKeysInOctave];
    // The sounding glyph sits the same distance from its unlit glyph for black and white keys, so
    // one offset lights either kind. A key outside 0..71 matches no index and lights nothing.
    const char code = static_cast<char>((black ? kBlackKey : kWhiteKey) + (index == key ? kWhiteKeySounding - kWhiteKey : 0));
    put_glyph(kTextLeft + kGlyphWidth * (kKeyboardColumn + index), kRowHeight * row, code);
  }
}

void draw_level(int row, int level) {
  // Level 0 is raised to one unit, so a silent channel still shows a sliver. Units then fill cells
  // from left to right, each cell taking up to kLevelCellUnits; a cell left with none is blank.
  int units = level == 0 ? 1 : level;
  char cells[kLevelCells];
  for (char& cell : cells) {
    const int cell_units = std::min(units, kLevelCellUnits);
    units -= cell_units;
    // The character kLevelSegmentBase + n is the glyph of a cell holding n units.
    cell = cell_units == 0 ? ' ' : static_cast<char>(kLevelSegmentBase + cell_units);
  }
  put_text(kLevelColumn, row, std::string_view(cells, kLevelCells));
}

void init_screen(int master_volume) {
  for (int row = 0; row < kTextRows; ++row) {
    // 85 glyphs at x = 0, 6, ..., 504 cover pixels 0..509; the extra glyph at 506 covers the last
    // two pixel columns.
    for (int glyph = 0; glyph < kBlankingGlyphs; ++glyph) put_glyph(kGlyphWidth * glyph, kRowHeight * row, kBlankCode);
    put_glyph(kLastGlyphX, kRowHeight * row, kBlankCode);
  }
  put_text(0, 0, kFirstHeader);
  put_text(0, 1, kSecondHeader);
  // Overwrites the "100" placeholder of kSecondHeader with the master volume in three digits, so
  // 75 becomes "075".
  put_text(kVolumeColumn, 1, padded_digits(master_volume, 3));
  put_text(0, kDashRow, std::string(kTextColumns, '-'));
  // Closes the header box at the last column, since the header strings end at column 21.
  put_text(kRightBorderColumn, 0, "|");
  put_text(kRightBorderColumn, 1, "|");
  // Every channel row starts with its keyboard unlit; names and level cells stay blank until the
  // first draw_channel_rows.
  for (int row = kFirstChannelTextRow; row <= kLastChannelTextRow; ++row) draw_keyboard(row, kNoKey);
}

void draw_song_name(std::string_view short_name) noexcept { put_text(0, kSongNameRow, short_name); }

void draw_title(const std::uint8_t* title_bytes) {
  for (int index = 0; index < kTitleGlyphs; ++index) {
    // Each title character takes two bytes, lead then trail. title_glyph_code turns any such pair
    // into a valid table index.
    const std::uint8_t* glyph = title_glyph_table[title_glyph_code(title_bytes[2 * index], title_bytes[2 * index + 1])];
    for (int y = 0; y < 2 * kTitleGlyphRows; ++y) {
      // Pixel row y of the cell shows dot row y / 2, so each dot row fills two pixel rows.
      std::uint8_t* pixel = pixel_at(kTitleLeft + kTitleCellWidth * index, kTitleTop + y);
      for (int x = 0; x < kTitleCellWidth; ++x, pixel += kScreenPixelBytes) {
        // Bit 7 is the leftmost dot; shifting left by x brings dot x into bit 7.
        const bool lit = (glyph[y / 2] << x & 0x80) != 0;
        std::memcpy(pixel, lit ? kTitleLit : kTitleUnlit, kScreenPixelBytes);
      }
    }
  }
}

void draw_channel_rows(const DisplayFrame& frame) {
  for (int index = 0; index < kDisplayRows; ++index) {
    const DisplayRow& row = frame.rows[index];
    const int text_row = kFirstChannelTextRow + index;
    // The name field is drawn at its full fixed size, so every byte of it becomes a glyph.
    put_text(0, text_row, std::string_view(row.name, sizeof row.name));
    draw_level(text_row, row.level);
    draw_keyboard(text_row, row.key);
  }
}

std::string elapsed_time_text(int tick) {
  const int sixtieths = static_cast<int>(tick * kSixtiethsPerSecond / kTicksPerSecond);
  const int seconds = static_cast<int>(sixtieths / static_cast<double>(kSixtiethsPerSecond));
  // Example: 125 sixtieths give seconds = 2 and hundredths = 5 * 100 / 60 = 8, which reads
  // "000:02:08".
  const int hundredths = sixtieths % kSixtiethsPerSecond * 100 / kSixtiethsPerSecond;
  return padded_digits(seconds / kSecondsPerMinute, 3) + ":" + padded_digits(seconds % kSecondsPerMinute, 2) + ":" +
         padded_digits(hundredths, 2);
}

// Only the nine time characters from column 2 of row 1 are redrawn.
void draw_elapsed_time(int tick) { put_text(kTimeColumn, 1, elapsed_time_text(tick)); }
