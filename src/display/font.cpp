/*
 * Builds the font's complete bitmap file during compilation and maps character codes to its
 * glyphs. glyph_pixel decides every pixel. Printable glyphs are read from the text dot sheet
 * through printable_dot, and the rest are drawn as shapes by special_pixel. build_font_file writes
 * the headers, then asks glyph_pixel for each of the 630 x 16 pixels. Static asserts reject a dot
 * sheet of the wrong size or shape before any pixel is built, and font_file hands out the one
 * finished array.
 */
#include "display/font.h"

#include <iterator>

namespace {

// ---- Characters 32..126 ----

constexpr int kPrintableGlyphs = 95;
// glyph_pixel doubles each of the 8 dot rows into 16 pixel rows and leaves pixel column 5 empty as
// the gap before the next glyph.
constexpr int kDotColumns = 5;
constexpr int kDotRows = 8;  // the last row holds descenders
constexpr int kSheetGlyphsPerBand = 16;
constexpr int kSheetColumnStep = kDotColumns + 1;  // one space between glyphs

// The dot design of codes 32..126, sixteen glyphs to a band in code order ('#' a dot).
constexpr const char* kDotSheet[] = {
    //   ! " # $ % & ' ( ) * + , - . /
    "..... ..#.. .#.#. .#.#. ..#.. ##... .##.. ..#.. ...#. .#... ..... ..... ..... ..... ..... .....",
    "..... ..#.. .#.#. .#.#. .#### ##..# #..#. ..#.. ..#.. ..#.. ..#.. ..#.. ..... ..... ..... ....#",
    "..... ..#.. .#.#. ##### #.#.. ...#. #.#.. .#... .#... ...#. #.#.# ..#.. ..... ..... ..... ...#.",
    "..... ..#.. ..... .#.#. .###. ..#.. .#... ..... .#... ...#. .###. ##### ..... ##### ..... ..#..",
    "..... ..#.. ..... ##### ..#.# .#... #.#.# ..... .#... ...#. #.#.# ..#.. .##.. ..... ..... .#...",
    "..... ..... ..... .#.#. ####. #..## #..#. ..... ..#.. ..#.. ..#.. ..#.. ..#.. ..... .##.. #....",
    "..... ..#.. ..... .#.#. ..#.. ...## .##.# ..... ...#. .#... ..... ..... .#... ..... .##.. .....",
    "..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... .....",
    // 0 1 2 3 4 5 6 7 8 9 : ; < = > ?
    ".###. ..#.. .###. ##### ...#. ##### ..##. ##### .###. .###. ..... ..... ...#. ..... .#... .###.",
    "#...# .##.. #...# ...#. ..##. #.... .#... ....# #...# #...# .##.. .##.. ..#.. ..... ..#.. #...#",
    "#..## ..#.. ....# ..#.. .#.#. ####. #.... ...#. #...# #...# .##.. .##.. .#... ##### ...#. ....#",
    "#.#.# ..#.. ...#. ...#. #..#. ....# ####. ..#.. .###. .#### ..... ..... #.... ..... ....# ...#.",
    "##..# ..#.. ..#.. ....# ##### ....# #...# .#... #...# ....# .##.. .##.. .#... ##### ...#. ..#..",
    "#...# ..#.. .#... #...# ...#. #...# #...# .#... #...# ...#. .##.. ..#.. ..#.. ..... ..#.. .....",
    ".###. .###. ##### .###. ...#. .###. .###. .#... .###. .##.. ..... .#... ...#. ..... .#... ..#..",
    "..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... .....",
    // @ A B C D E F G H I J K L M N O
    ".###. .###. ####. .###. ###.. ##### ##### .###. #...# .###. ..### #...# #.... #...# #...# .###.",
    "#...# #...# #...# #...# #..#. #.... #.... #...# #...# ..#.. ...#. #..#. #.... ##.## #...# #...#",
    "....# #...# #...# #.... #...# #.... #.... #.... #...# ..#.. ...#. #.#.. #.... #.#.# ##..# #...#",
    ".##.# #...# ####. #.... #...# ####. ####. #.### ##### ..#.. ...#. ##... #.... #.#.# #.#.# #...#",
    "#.#.# ##### #...# #.... #...# #.... #.... #...# #...# ..#.. ...#. #.#.. #.... #...# #..## #...#",
    "#.#.# #...# #...# #...# #..#. #.... #.... #...# #...# ..#.. #..#. #..#. #.... #...# #...# #...#",
    ".###. #...# ####. .###. ###.. ##### #.... .#### #...# .###. .##.. #...# ##### #...# #...# .###.",
    "..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... .....",
    // P Q R S T U V W X Y Z [ \ ] ^ _
    "####. .###. ####. .#### ##### #...# #...# #...# #...# #...# ##### .###. ..... .###. ..#.. .....",
    "#...# #...# #...# #.... ..#.. #...# #...# #...# #...# #...# ....# .#... #.... ...#. .#.#. .....",
    "#...# #...# #...# #.... ..#.. #...# #...# #...# .#.#. #...# ...#. .#... .#... ...#. #...# .....",
    "####. #...# ####. .###. ..#.. #...# #...# #.#.# ..#.. .#.#. ..#.. .#... ..#.. ...#. ..... .....",
    "#.... #.#.# #.#.. ....# ..#.. #...# #...# #.#.# .#.#. ..#.. .#... .#... ...#. ...#. ..... .....",
    "#.... #..#. #..#. ....# ..#.. #...# .#.#. #.#.# #...# ..#.. #.... .#... ....# ...#. ..... .....",
    "#.... .##.# #...# ####. ..#.. .###. ..#.. .#.#. #...# ..#.. ##### .###. ..... .###. ..... .....",
    "..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... ..... #####",
    // ` a b c d e f g h i j k l m n o
    ".#... ..... #.... ..... ....# ..... ..##. ..... #.... ..#.. ...#. #.... .##.. ..... ..... .....",
    "..#.. ..... #.... ..... ....# ..... .#..# ..... #.... ..... ..... #.... ..#.. ..... ..... .....",
    "...#. .###. #.##. .###. .##.# .###. .#... .#### #.##. .##.. ..##. #..#. ..#.. ##.#. #.##. .###.",
    "..... ....# ##..# #.... #..## #...# ###.. #...# ##..# ..#.. ...#. #.#.. ..#.. #.#.# ##..# #...#",
    "..... .#### #...# #.... #...# ##### .#... #...# #...# ..#.. ...#. ##... ..#.. #.#.# #...# #...#",
    "..... #...# #...# #...# #...# #.... .#... .#### #...# ..#.. ...#. #.#.. ..#.. #...# #...# #...#",
    "..... .#### ####. .###. .#### .###. .#... ....# #...# .###. #..#. #..#. .###. #...# #...# .###.",
    "..... ..... ..... ..... ..... ..... ..... .###. ..... ..... .##.. ..... ..... ..... ..... .....",
    // p q r s t u v w x y z { | } ~
    "..... ..... ..... ..... .#... ..... ..... ..... ..... ..... ..... ...#. ..#.. .#... .....",
    "..... ..... ..... ..... .#... ..... ..... ..... ..... ..... ..... ..#.. ..#.. ..#.. .....",
    "####. .#### #.##. .###. ###.. #...# #...# #...# #...# #...# ##### ..#.. ..#.. ..#.. .#...",
    "#...# #...# ##..# #.... .#... #...# #...# #...# .#.#. #...# ...#. .#... ..#.. ...#. #.#.#",
    "#...# #...# #.... .###. .#... #...# #...# #.#.# ..#.. #...# ..#.. ..#.. ..#.. ..#.. ...#.",
    "####. .#### #.... ....# .#..# #..## .#.#. #.#.# .#.#. .#### .#... ..#.. ..#.. ..#.. .....",
    "#.... ....# #.... ####. ..##. .##.# ..#.. .#.#. #...# ....# ##### ...#. ..#.. .#... .....",
    "#.... ....# ..... ..... ..... ..... ..... ..... ..... .###. ..... ..... ..... ..... .....",
};

// Rounds up: 95 glyphs at 16 a band need 6 bands, the last holding 15.
constexpr int kSheetBands = (kPrintableGlyphs + kSheetGlyphsPerBand - 1) / kSheetGlyphsPerBand;
static_assert(std::size(kDotSheet) == kSheetBands * kDotRows);

constexpr bool sheet_is_well_formed() {
  for (int band = 0; band < kSheetBands; ++band) {
    // Every band but the last holds 16 glyphs; the last holds what is left, 95 - 5 * 16 = 15.
    const int glyphs = band + 1 < kSheetBands ? kSheetGlyphsPerBand : kPrintableGlyphs - band * kSheetGlyphsPerBand;
    for (int row = 0; row < kDotRows; ++row) {
      const char* line = kDotSheet[band * kDotRows + row];
      int length = 0;
      while (line[length] != '\0') {
        const char dot = line[length];
        // Positions 5, 11, 17 and so on must be the space between two glyphs; every other
        // character must be a dot or a blank.
        const bool separator = length % kSheetColumnStep == kDotColumns;
        if (separator ? dot != ' ' : dot != '#' && dot != '.') return false;
        ++length;
      }
      if (length != glyphs * kSheetColumnStep - 1) return false;
    }
  }
  return true;
}
static_assert(sheet_is_well_formed());

constexpr bool printable_dot(int glyph, int dot_column, int dot_row) {
  const int band = glyph / kSheetGlyphsPerBand;
  const int slot = glyph % kSheetGlyphsPerBand;
  return kDotSheet[band * kDotRows + dot_row][slot * kSheetColumnStep + dot_column] == '#';
}

// ---- Piano keys and level segments, codes 1..10 ----

constexpr int kKeyLeft = 1;
// Both key shapes span pixel columns 1 to 5; the white key runs down rows 2 to 13, the black key
// is shorter and higher, rows 0 to 9.
constexpr int kKeyRight = 5;
constexpr int kWhiteKeyTop = 2;
constexpr int kWhiteKeyBottom = 13;
constexpr int kBlackKeyTop = 0;
constexpr int kBlackKeyBottom = 9;
constexpr int kKeyEdgeRows = 2;  // the outline's top and bottom edges are two pixel rows thick
constexpr int kLevelSegmentBottom = 13;

// The whole rectangle; the sounding keys light every pixel of it.
constexpr bool inside_key(int x, int y, int top, int bottom) {
  return x >= kKeyLeft && x <= kKeyRight && y >= top && y <= bottom;
}

constexpr bool key_outline(int x, int y, int top, int bottom) {
  // Only the border: for the white key, rows 2-3 and 12-13 plus columns 1 and 5, leaving rows 4 to
  // 11 of columns 2 to 4 dark.
  return inside_key(x, y, top, bottom) &&
         (y < top + kKeyEdgeRows || y > bottom - kKeyEdgeRows || x == kKeyLeft || x == kKeyRight);
}

// Pixel (x, y) of the glyph of code 1..10, x and y counted from the glyph's top-left corner.
constexpr bool special_pixel(int code, int x, int y) {
  switch (code) {
    case kWhiteKey:
      return key_outline(x, y, kWhiteKeyTop, kWhiteKeyBottom);
    case kBlackKey:
      return key_outline(x, y, kBlackKeyTop, kBlackKeyBottom);
    case kWhiteKeySounding:
      return inside_key(x, y, kWhiteKeyTop, kWhiteKeyBottom);
    case kBlackKeySounding:
      return inside_key(x, y, kBlackKeyTop, kBlackKeyBottom);
    default:  // a level segment of code - 4 units
      // Codes 5 to 10 light columns 0 through code - 5 in rows 0 to 13: code 7 lights columns 0 to
      // 2, and code 10 all six columns of the glyph. Code 4 never gets here, because the sounding
      // black key claims it first.
      return x < code - kLevelSegmentBase && y <= kLevelSegmentBottom;
  }
}

constexpr bool glyph_pixel(int glyph, int x, int y) {
  // Halving y makes each dot row fill two pixel rows; x of 5 is the gap column and stays dark.
  if (glyph < kPrintableGlyphs) return x < kDotColumns && printable_dot(glyph, x, y / 2);
  // Turns a glyph index back into its code: glyph 95 becomes code 1 (white key), glyph 104 code
  // 10.
  return special_pixel(glyph - kFirstSpecialGlyph + kWhiteKey, x, y);
}

// ---- The bitmap file ----

constexpr int kBitsPerPixel = 24;

// The array starts zero-filled, so every header field and padding byte not written stays 0;
// multi-byte fields are little-endian.
constexpr std::array<std::uint8_t, kFontFileBytes> build_font_file() {
  std::array<std::uint8_t, kFontFileBytes> file{};
  // put16 stores the low byte first and put32 the low half first, so put32(2, 30326) writes 0x76
  // 0x76 0x00 0x00.
  auto put16 = [&file](int offset, std::uint32_t value) {
    file[offset] = static_cast<std::uint8_t>(value);
    file[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  auto put32 = [&put16](int offset, std::uint32_t value) {
    put16(offset, value & 0xFFFF);
    put16(offset + 2, value >> 16);
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, kFontFileBytes);
  // bytes 6-9: two reserved zero words
  put32(10, kFontPixelOffset);
  put32(14, kBitmapInfoHeaderBytes);
  put32(18, kFontWidth);
  put32(22, kGlyphHeight);  // positive: the bottom row comes first
  put16(26, 1);             // planes
  put16(28, kBitsPerPixel);
  // bytes 30-33: no compression
  put32(34, kFontPixelBytes);
  put32(38, kFontPixelsPerMetre);
  put32(42, kFontPixelsPerMetre);
  // bytes 46-53: no palette, no important colours
  for (int y = 0; y < kGlyphHeight; ++y) {
    // Rows are stored bottom first, so top row y goes to file row 15 - y: y = 0 starts at 54 + 15
    // * 1892 = 28434.
    const int row_offset = kFontPixelOffset + (kGlyphHeight - 1 - y) * kFontRowBytes;
    for (int x = 0; x < kFontWidth; ++x) {
      // Image column 200 is pixel 200 % 6 = 2 of glyph 200 / 6 = 33.
      const std::uint8_t* colour =
          glyph_pixel(x / kGlyphWidth, x % kGlyphWidth, y) ? kFontForeground : kFontBackground;
      // The colour bytes go in blue, green, red order; the 2 bytes after a row's 1890 pixel bytes
      // stay 0.
      for (int byte = 0; byte < 3; ++byte) file[row_offset + 3 * x + byte] = colour[byte];
    }
    // the row's padding bytes stay 0
  }
  return file;
}

// Built once during compilation; font_file returns a reference to this same array on every call.
constexpr std::array<std::uint8_t, kFontFileBytes> kFontFile = build_font_file();

constexpr int kFirstSpecialCode = 1;
constexpr int kLastSpecialCode = 10;
constexpr int kFirstPrintableCode = 32;
constexpr int kLastFontGlyph = 95;  // code 127 reaches the first special glyph

}  // namespace

int glyph_of_code(char code) noexcept {
  // Reading the byte as signed makes codes 128 to 255 negative, so they fall to the blank glyph
  // below.
  const int value = static_cast<signed char>(code);
  // Code 1 gives glyph 95 and code 10 gives glyph 104.
  if (value >= kFirstSpecialCode && value <= kLastSpecialCode) return value - kFirstSpecialCode + kFirstSpecialGlyph;
  const int glyph = value - kFirstPrintableCode;
  // 'A' (65) gives glyph 33. Code 0, codes 11 to 31 and negative values all map to glyph 0, the
  // blank space.
  return glyph < 0 || glyph > kLastFontGlyph ? 0 : glyph;
}

const std::array<std::uint8_t, kFontFileBytes>& font_file() noexcept { return kFontFile; }
