// Song titles as the title line draws them: ASCII becomes its full-width form (the quotes
// closing quotes), the title takes 21 double-byte glyphs at most, and the assembler says once
// that it widened the title.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "display/title_glyphs.h"
#include "song_assembler/assembler.h"
#include "song_assembler/title_text.h"

namespace {

// A text and the form full_width_ascii must give for it: printable ASCII becomes full-width, while
// tabs, half-width katakana and characters that are already double-byte pass through unchanged.
struct Widening {
  const char* text;
  const char* wide;
};
// Failing cases are named by their input text, quoted by gtest so that control characters such as
// the tab show.
void PrintTo(const Widening& widening, std::ostream* out) { *out << testing::PrintToString(widening.text); }

class FullWidthAscii : public testing::TestWithParam<Widening> {};

TEST_P(FullWidthAscii, ReplacesPrintableAsciiOnly) { EXPECT_EQ(full_width_ascii(GetParam().text), GetParam().wide); }

INSTANTIATE_TEST_SUITE_P(
    Texts, FullWidthAscii,
    testing::Values(Widening{"", ""}, Widening{"Lighthouse", "Ｌｉｇｈｔｈｏｕｓｅ"}, Widening{"a b", "ａ　ｂ"},
                    Widening{"!09@AZ[`az{~", "！０９＠ＡＺ［｀ａｚ｛～"}, Widening{"\"Hi\" 'x'", "”Ｈｉ”　’ｘ’"}, Widening{"灯台 No.1", "灯台　Ｎｏ．１"},
                    Widening{"ｶﾀｶﾅ ＡＢ", "ｶﾀｶﾅ　ＡＢ"}, Widening{"tab\there", "ｔａｂ\tｈｅｒｅ"}));

// The Shift_JIS pair for the full-width space, which fills out the title field.
constexpr char kFullWidthSpace[] = "\x81\x40";

// Pads to the 42-byte title field, 21 glyphs of two bytes each. For example, "テスト" is 6 bytes, so
// 18 spaces are appended. Input already at 42 bytes or more comes back unchanged.
std::string padded_title(std::string shift_jis) {
  while (shift_jis.size() < 42) shift_jis += kFullWidthSpace;
  return shift_jis;
}

struct TitleCase {
  const char* text;
  std::string bytes;  // empty: too long
  bool widened;
  const char* error;
};
void PrintTo(const TitleCase& title, std::ostream* out) { *out << testing::PrintToString(title.text); }

class TitleEncoding : public testing::TestWithParam<TitleCase> {};

// Checks the bytes, the widened flag and the error message together, so an error case must also
// give empty bytes.
TEST_P(TitleEncoding, GivesTheTitleFieldOrSaysWhyNot) {
  const EncodedTitle title = encode_title(GetParam().text);
  EXPECT_EQ(title.bytes, GetParam().bytes);
  EXPECT_EQ(title.ascii_widened, GetParam().widened);
  EXPECT_EQ(title.error, GetParam().error);
}

// Twenty-one digits fill the field exactly, with no padding, and a twenty-second is refused. The
// mixed title counts 6 + 1 + 6 + 1 + 10 = 24 glyphs. The emoji fails before any widening, so its
// widened flag stays false.
INSTANTIATE_TEST_SUITE_P(
    Titles, TitleEncoding,
    testing::Values(TitleCase{"", padded_title(""), false, ""},
                    TitleCase{"Ab 1", padded_title("\x82\x60\x82\x82\x81\x40\x82\x50"), true, ""},
                    TitleCase{"テスト", padded_title("\x83\x65\x83\x58\x83\x67"), false, ""},
                    TitleCase{"ＡＢ", padded_title("\x82\x60\x82\x61"), false, ""},
                    TitleCase{"123456789012345678901", "\x82\x50\x82\x51\x82\x52\x82\x53\x82\x54\x82\x55\x82\x56\x82\x57\x82\x58\x82\x4F"
                                                       "\x82\x50\x82\x51\x82\x52\x82\x53\x82\x54\x82\x55\x82\x56\x82\x57\x82\x58\x82\x4F"
                                                       "\x82\x50",
                              true, ""},
                    TitleCase{"1234567890123456789012", "", true, "the title needs 22 glyphs; the title line holds 21"},
                    TitleCase{"ちいさな灯台 Little Lighthouse", "", true, "the title needs 24 glyphs; the title line holds 21"},
                    TitleCase{"😀", "", false, "the title has a character without a Shift_JIS form"}));

// The title line looks each pair of bytes up in its glyph table: every printable ASCII
// character must become a pair that names a glyph of the table, and no other pair's glyph.
TEST(TitleEncoding, EveryPrintableAsciiCharacterBecomesOneTitleGlyph) {
  // Each character from the space to the tilde is encoded alone. Its pair must survive the trip
  // through the glyph code and back unchanged.
  for (char character = ' '; character <= '~'; ++character) {
    const EncodedTitle title = encode_title(std::string(1, character));
    ASSERT_EQ(title.error, "") << character;
    const std::uint8_t lead = static_cast<std::uint8_t>(title.bytes[0]);
    const std::uint8_t trail = static_cast<std::uint8_t>(title.bytes[1]);
    const ShiftJisPair drawn = shift_jis_of_title_glyph(title_glyph_code(lead, trail));
    EXPECT_EQ(drawn.lead, lead) << "'" << character << "'";
    EXPECT_EQ(drawn.trail, trail) << "'" << character << "'";
    // The rest of the field must be exactly the padding, 20 full-width spaces.
    EXPECT_EQ(title.bytes.substr(2), padded_title("").substr(2)) << "'" << character << "'";
  }
}

// A source and the notices its assembly must give, each led by the file name and line of the
// title.
struct TitleNotice {
  const char* name;
  const char* source;
  std::vector<std::string> notices;
};
void PrintTo(const TitleNotice& notice, std::ostream* out) { *out << notice.name; }

class TitleNotices : public testing::TestWithParam<TitleNotice> {};

// Assembly must succeed, so only the notices differ between cases.
TEST_P(TitleNotices, SayOnceThatTheTitleWasWidened) {
  const AssembledSong song = assemble_source(GetParam().source, "song.zus", ".");
  ASSERT_THAT(song.errors, testing::IsEmpty());
  EXPECT_EQ(song.notices, GetParam().notices);
}

constexpr char kWidenedNotice[] =
    ": note: the title's ASCII characters are stored as their full-width forms, which the player's title line draws";

INSTANTIATE_TEST_SUITE_P(
    Sources, TitleNotices,
    testing::Values(TitleNotice{"Ascii", "\ntitle \"Hi\"\n", {std::string("song.zus:2") + kWidenedNotice}},
                    TitleNotice{"TwoAsciiTitles", "title \"Hi\"\ntitle \"Ho\"\n", {std::string("song.zus:1") + kWidenedNotice}},
                    TitleNotice{"InAHeaderBlock", "header\n  title \"A\"\nend\n", {std::string("song.zus:2") + kWidenedNotice}},
                    TitleNotice{"FullWidth", "title \"ＨＩ　灯台\"\n", {}}, TitleNotice{"NoTitle", "psg 0, 1\n", {}}),
    [](const testing::TestParamInfo<TitleNotice>& info) { return std::string(info.param.name); });

}  // namespace
