#pragma once
// Song titles as the player's title line draws them: 21 double-byte Shift_JIS glyphs of the
// JIS X 0208 set. ASCII would come out as halves of glyphs, so printable ASCII is stored as its
// full-width form (U+FF01..U+FF5E, the space as U+3000); the two quotes, whose full-width
// forms lie outside that set, as the closing quotes ” and ’.

#include <string>
#include <string_view>

// The text with every printable ASCII character (space included) replaced by its full-width
// form, or for the quotes by the closing quotes; other characters stay.
std::string full_width_ascii(std::string_view utf8);

struct EncodedTitle {
  std::string bytes;           // the header's title field; empty when `error` is set
  bool ascii_widened = false;  // some ASCII was replaced by its full-width form
  std::string error;
};

// The title field of a UTF-8 title: widened, in Shift_JIS, padded with full-width spaces.
EncodedTitle encode_title(std::string_view utf8);
