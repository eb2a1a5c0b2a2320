#pragma once
// The text screen's built-in font: 105 glyphs of 6 x 16 pixels side by side in one 630 x 16
// pixel, 24-bit bitmap file, kept whole in the program exactly as it would be on disk.
//
// Glyphs 0..94 are the characters 32..126, a 5 x 8 dot design drawn with every dot row
// twice; glyphs 95..104 are the piano keys and level-bar segments that codes 1..10 select.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int kGlyphWidth = 6;    // pixels
inline constexpr int kGlyphHeight = 16;  // pixels
inline constexpr int kFontGlyphs = 105;
inline constexpr int kFontWidth = kGlyphWidth * kFontGlyphs;  // 630 pixels

// The bitmap file's layout: a 14-byte file header, a 40-byte information header, then the
// pixel rows bottom row first, each padded to a multiple of 4 bytes.
inline constexpr int kBitmapFileHeaderBytes = 14;
inline constexpr int kBitmapInfoHeaderBytes = 40;
inline constexpr int kFontPixelOffset = kBitmapFileHeaderBytes + kBitmapInfoHeaderBytes;  // 54
inline constexpr int kFontRowPixelBytes = kFontWidth * 3;                  // 1890
inline constexpr int kFontRowBytes = (kFontRowPixelBytes + 3) / 4 * 4;     // 1892
inline constexpr int kFontPixelBytes = kFontRowBytes * kGlyphHeight;       // 30272
inline constexpr std::size_t kFontFileBytes = kFontPixelOffset + kFontPixelBytes;  // 30326
inline constexpr int kFontPixelsPerMetre = 3778;  // 96 dots per inch

// The font's two colours, as (blue, green, red) bytes.
inline constexpr std::uint8_t kFontBackground[3] = {247, 32, 32};   // blue
inline constexpr std::uint8_t kFontForeground[3] = {247, 247, 247};  // near-white

// The glyphs of codes 1..10.
inline constexpr char kWhiteKey = 1;
inline constexpr char kBlackKey = 2;
inline constexpr char kWhiteKeySounding = 3;
inline constexpr char kBlackKeySounding = 4;
inline constexpr char kLevelSegmentBase = 4;  // code 4 + n draws a level segment of n units
inline constexpr int kLevelCellUnits = 6;     // pixels of a full level cell
inline constexpr int kFirstSpecialGlyph = 95;

// The glyph that a character code draws: codes 1..10 the special glyphs 95..104, codes
// 32..127 the glyphs 0..95 (so 127 shares the white key with code 1), every other code the
// blank glyph 0. Characters count as signed bytes: 128..255 draw blank.
int glyph_of_code(char code) noexcept;

// The complete bitmap file.
const std::array<std::uint8_t, kFontFileBytes>& font_file() noexcept;
