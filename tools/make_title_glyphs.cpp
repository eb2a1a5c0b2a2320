// Writes the C++ source of the title glyph table: 8836 glyphs of 8 x 8 dots, one byte per row
// with bit 7 leftmost, in Shift_JIS order (display/title_glyphs.h).
//
// Each glyph code's Shift_JIS character is converted to Unicode with iconv ("CP932", the
// Windows form of Shift_JIS that song titles are written in) and rasterised by FreeType from
// an 8 x 8 bitmap font at 8 pixels in monochrome. Without FreeType, without the font, or for
// a character that the conversion or the font lacks, the glyph is blank; the program never
// fails for that, so that the player always builds.
//
// Usage: make_title_glyphs OUTPUT.cpp FONT.ttf

#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if ZUWIN_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

#include "display/title_glyphs.h"

namespace {

using Glyph = std::array<std::uint8_t, kTitleGlyphRows>;
constexpr int kCellSize = 8;
constexpr std::uint32_t kNoCharacter = 0;

// The Unicode character of each glyph code, 0 where CP932 has none.
std::vector<std::uint32_t> unicode_of_codes() {
  std::vector<std::uint32_t> characters(kTitleGlyphCodes, kNoCharacter);
  const iconv_t converter = iconv_open("UTF-32LE", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "make_title_glyphs: no CP932 conversion: title glyphs stay blank\n");
    return characters;
  }
  for (int code = 0; code < kTitleGlyphCodes; ++code) {
    const ShiftJisPair pair = shift_jis_of_title_glyph(code);
    char input[2] = {static_cast<char>(pair.lead), static_cast<char>(pair.trail)};
    unsigned char output[4] = {};
    char* in = input;
    char* out = reinterpret_cast<char*>(output);
    std::size_t in_left = sizeof input;
    std::size_t out_left = sizeof output;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);  // a fresh conversion state
    if (iconv(converter, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1) && in_left == 0 &&
        out_left == 0) {
      characters[code] = output[0] | output[1] << 8 | output[2] << 16 | static_cast<std::uint32_t>(output[3]) << 24;
    }
  }
  iconv_close(converter);
  return characters;
}

#if ZUWIN_HAVE_FREETYPE

// Rasterises every character into its 8 x 8 cell, the font's ascent above the cell's baseline.
// Returns false when the font cannot be used.
bool rasterise(const char* font_path, const std::vector<std::uint32_t>& characters, std::vector<Glyph>& glyphs) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  bool usable = FT_New_Face(library, font_path, 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, kCellSize) == 0;
  if (usable) {
    const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    for (int code = 0; code < kTitleGlyphCodes; ++code) {
      if (characters[code] == kNoCharacter) continue;
      const FT_UInt index = FT_Get_Char_Index(face, characters[code]);
      if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
      const FT_GlyphSlot slot = face->glyph;
      const FT_Bitmap& bitmap = slot->bitmap;
      if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO) continue;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        const int y = ascent - slot->bitmap_top + static_cast<int>(row);
        if (y < 0 || y >= kCellSize) continue;
        const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        for (unsigned column = 0; column < bitmap.width; ++column) {
          const int x = slot->bitmap_left + static_cast<int>(column);
          if (x < 0 || x >= kCellSize || (line[column / 8] << (column % 8) & 0x80) == 0) continue;
          glyphs[code][y] = static_cast<std::uint8_t>(glyphs[code][y] | 0x80 >> x);
        }
      }
    }
  }
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return usable;
}

#else

bool rasterise(const char*, const std::vector<std::uint32_t>&, std::vector<Glyph>&) { return false; }

#endif

bool write_table(const char* path, const std::vector<Glyph>& glyphs, bool from_font) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  std::fprintf(file,
               "// Made by tools/make_title_glyphs at build time; not edited by hand.\n"
               "#include \"display/title_glyphs.h\"\n\n"
               "const bool title_glyphs_from_font = %s;\n\n"
               "const std::uint8_t title_glyph_table[kTitleGlyphCodes][kTitleGlyphRows] = {\n",
               from_font ? "true" : "false");
  for (int code = 0; code < kTitleGlyphCodes; ++code) {
    const ShiftJisPair pair = shift_jis_of_title_glyph(code);
    std::fprintf(file, "    {");
    for (int row = 0; row < kTitleGlyphRows; ++row) std::fprintf(file, "%s0x%02X", row > 0 ? ", " : "", glyphs[code][row]);
    std::fprintf(file, "},  // %02X%02X\n", pair.lead, pair.trail);
  }
  std::fprintf(file, "};\n");
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_title_glyphs OUTPUT.cpp FONT.ttf\n");
    return 2;
  }
  std::vector<Glyph> glyphs(kTitleGlyphCodes, Glyph{});
  const bool from_font = rasterise(argv[2], unicode_of_codes(), glyphs);
  if (!from_font) std::fprintf(stderr, "make_title_glyphs: cannot use the font %s: title glyphs stay blank\n", argv[2]);
  glyphs[0] = Glyph{};  // the full-width space
  if (!write_table(argv[1], glyphs, from_font)) {
    std::fprintf(stderr, "make_title_glyphs: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
