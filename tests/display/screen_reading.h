#pragma once
// Reads the text screen back: which of the font file's glyphs stands in a cell, compared
// pixel by pixel with the bitmap file's own rows (stored bottom row first).

#include <cstring>
#include <string>

#include "display/font.h"
#include "display/text_screen.h"
#include "display/title_glyphs.h"

inline const std::uint8_t* font_pixel(int glyph, int x, int y) {
  return font_file().data() + kFontPixelOffset + (kGlyphHeight - 1 - y) * kFontRowBytes + (glyph * kGlyphWidth + x) * 3;
}

inline const std::uint8_t* screen_pixel(int x, int y) {
  return text_screen.pixels + y * kScreenRowBytes + x * kScreenPixelBytes;
}

// The glyph whose 6 x 16 pixels stand with their top-left corner at (x, y), or -1.
inline int glyph_at_pixel(int x, int y) {
  for (int glyph = 0; glyph < kFontGlyphs; ++glyph) {
    bool same = true;
    for (int row = 0; row < kGlyphHeight && same; ++row) {
      for (int column = 0; column < kGlyphWidth && same; ++column) {
        same = std::memcmp(screen_pixel(x + column, y + row), font_pixel(glyph, column, row), 3) == 0;
      }
    }
    if (same) return glyph;
  }
  return -1;
}

inline int glyph_in_cell(int column, int row) { return glyph_at_pixel(kTextLeft + kGlyphWidth * column, kGlyphHeight * row); }

// The characters shown in `length` cells from (column, row): glyphs 0..94 as codes 32..126,
// the special glyphs as codes 1..10, '?' for a cell that holds no glyph.
inline std::string text_at(int column, int row, int length) {
  std::string text;
  for (int index = 0; index < length; ++index) {
    const int glyph = glyph_in_cell(column + index, row);
    text += glyph < 0 ? '?' : static_cast<char>(glyph < kFirstSpecialGlyph ? glyph + 32 : glyph - kFirstSpecialGlyph + 1);
  }
  return text;
}

// Title cell `index` (0..20) of the bottom row's 8 x 16 pixel cells from pixel x = 88 on:
// '#' for a lit (green) pixel, '.' for an unlit (black) one, '?' for anything else.
inline std::string title_cell(int index) {
  std::string dots;
  for (int y = 368; y < 384; ++y) {
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t* pixel = screen_pixel(88 + 8 * index + x, y);
      dots += pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 0 ? '#' : pixel[0] + pixel[1] + pixel[2] == 0 ? '.' : '?';
    }
  }
  return dots;
}

// The cell that title glyph `code` should give, every dot row twice.
inline std::string cell_of_glyph(int code) {
  std::string dots;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) dots += (title_glyph_table[code][y / 2] << x & 0x80) != 0 ? '#' : '.';
  }
  return dots;
}

inline void clear_screen() { std::memset(text_screen.pixels, 0, sizeof text_screen.pixels); }
