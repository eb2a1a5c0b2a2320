#pragma once
// The 8 x 8 glyphs of song titles: the JIS X 0208 set in Shift_JIS order, 188 codes for each
// lead byte 0x81..0x9F and 0xE0..0xEF. The table is made at build time from an 8 x 8 Japanese
// bitmap font; a build that finds no such font has blank glyphs.

#include <cstdint>

inline constexpr int kTitleGlyphCodes = 8836;
inline constexpr int kTitleGlyphRows = 8;  // one byte per row, bit 7 leftmost

// title_glyph_table[code]: the glyph of a code; code 0 (the full-width space) is blank.
extern const std::uint8_t title_glyph_table[kTitleGlyphCodes][kTitleGlyphRows];
// True when the table was made from a font, false when every glyph is blank.
extern const bool title_glyphs_from_font;

inline constexpr int kTitleGlyphsPerLead = 188;
inline constexpr int kFirstLowLead = 0x81;   // lead bytes 0x81..0x9F: codes 0..5827
inline constexpr int kLastLowLead = 0x9F;
inline constexpr int kFirstHighLead = 0xE0;  // lead bytes 0xE0..0xEF: codes 5828..8835
inline constexpr int kLastHighLead = 0xEF;
inline constexpr int kHighLeadBase = kFirstHighLead - (kLastLowLead - kFirstLowLead + 1);  // 0xC1
inline constexpr int kFirstTrail = 0x40;  // trail bytes 0x40..0x7E and 0x80..0xFC
inline constexpr int kLastLowTrail = 0x7E;
inline constexpr int kFirstHighTrail = 0x80;
inline constexpr int kLastTrail = 0xFC;

// The glyph code of a double-byte character. A byte outside its ranges adds nothing, so
// every pair of bytes gives a code of the table.
constexpr int title_glyph_code(std::uint8_t lead, std::uint8_t trail) {
  int code = 0;
  if (lead >= kFirstLowLead && lead <= kLastLowLead) code = (lead - kFirstLowLead) * kTitleGlyphsPerLead;
  if (lead >= kFirstHighLead && lead <= kLastHighLead) code = (lead - kHighLeadBase) * kTitleGlyphsPerLead;
  if (trail >= kFirstTrail && trail <= kLastLowTrail) code += trail - kFirstTrail;
  if (trail >= kFirstHighTrail && trail <= kLastTrail) code += trail - (kFirstHighTrail - (kLastLowTrail - kFirstTrail + 1));
  return code;
}

struct ShiftJisPair {
  std::uint8_t lead;
  std::uint8_t trail;
};

// The double-byte character of a glyph code 0..8835 (the inverse of title_glyph_code).
constexpr ShiftJisPair shift_jis_of_title_glyph(int code) {
  const int lead = code / kTitleGlyphsPerLead;
  const int trail = code % kTitleGlyphsPerLead;
  const int low_leads = kLastLowLead - kFirstLowLead + 1;
  const int low_trails = kLastLowTrail - kFirstTrail + 1;
  return {static_cast<std::uint8_t>(lead < low_leads ? kFirstLowLead + lead : kHighLeadBase + lead),
          static_cast<std::uint8_t>(trail < low_trails ? kFirstTrail + trail : kFirstHighTrail - low_trails + trail)};
}
