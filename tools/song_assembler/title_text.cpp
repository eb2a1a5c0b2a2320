/*
 * Turns a UTF-8 title into the fixed-size title field. Printable ASCII is first widened to
 * full-width characters, then the text is converted to Shift_JIS and padded with full-width spaces
 * to exactly kTitleBytes. Faults come back in the result's error text rather than being thrown.
 */
#include "title_text.h"

#include <optional>

#include "driver/song_format.h"
#include "platform/text_encoding.h"

namespace {

constexpr char kAsciiSpace = ' ';
constexpr char kFirstVisibleAscii = '!';
constexpr char kLastVisibleAscii = '~';
constexpr char32_t kFullWidthExclamation = 0xFF01;  // the full-width form of '!'
constexpr char32_t kIdeographicSpace = 0x3000;
constexpr char32_t kRightDoubleQuotationMark = 0x201D;  // JIS X 0208 row 1, for '"'
constexpr char32_t kRightSingleQuotationMark = 0x2019;  // JIS X 0208 row 1, for '\''
constexpr char kPadToEvenLength = ' ';

// The three-byte UTF-8 form of a character from U+0800 to U+FFFF.
std::string utf8_of(char32_t character) {
  // The caller must pass a character from U+0800 to U+FFFF. For example, U+3000 gives E3 80 80.
  return {static_cast<char>(0xE0 | character >> 12), static_cast<char>(0x80 | (character >> 6 & 0x3F)),
          static_cast<char>(0x80 | (character & 0x3F))};
}

bool is_printable_ascii(char character) {
  return character == kAsciiSpace || (character >= kFirstVisibleAscii && character <= kLastVisibleAscii);
}

}  // namespace

// A byte below 0x80 in UTF-8 is always a whole character, so the text is widened byte by byte.
std::string full_width_ascii(std::string_view utf8) {
  std::string wide;
  for (const char character : utf8) {
    if (character == kAsciiSpace) {
      wide += utf8_of(kIdeographicSpace);
    } else if (character == '"') {
      wide += utf8_of(kRightDoubleQuotationMark);
    } else if (character == '\'') {
      wide += utf8_of(kRightSingleQuotationMark);
    } else if (is_printable_ascii(character)) {
      // Offsets from '!' map ASCII onto the full-width block: 'A' (0x41) becomes 0xFF01 + 0x20 =
      // 0xFF21.
      wide += utf8_of(kFullWidthExclamation + static_cast<char32_t>(character - kFirstVisibleAscii));
    } else {
      wide += character;
    }
  }
  return wide;
}

EncodedTitle encode_title(std::string_view utf8) {
  EncodedTitle title;
  const std::string wide = full_width_ascii(utf8);
  // Any difference from the input means at least one character was replaced.
  title.ascii_widened = wide != utf8;
  std::optional<std::string> shift_jis = utf8ToShiftJis(wide);
  if (!shift_jis) {
    title.error = "the title has a character without a Shift_JIS form";
    return title;
  }
  // An odd byte count is padded with one ASCII space so the field divides into whole two-byte
  // cells.
  if (shift_jis->size() % 2 == 1) *shift_jis += kPadToEvenLength;
  // The message counts two bytes per glyph, rounding up since the length is already even.
  if (shift_jis->size() > static_cast<std::size_t>(kTitleBytes)) {
    title.error = "the title needs " + std::to_string(shift_jis->size() / 2) + " glyphs; the title line holds " +
                  std::to_string(kTitleBytes / 2);
    return title;
  }
  while (shift_jis->size() < static_cast<std::size_t>(kTitleBytes)) {
    // Fills each remaining two-byte cell with the two bytes of kFullWidthSpace.
    shift_jis->append(reinterpret_cast<const char*>(kFullWidthSpace), 2);
  }
  title.bytes = std::move(*shift_jis);
  return title;
}
