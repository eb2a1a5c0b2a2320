/*
 * Tests findSetting, which searches a byte text for a key and reads up to count integers after it
 * into a destination, answering complete, incomplete or absent. Each text is copied into a
 * PaddedText, so the buffer carries kSettingsTextPadding zero bytes past its end while the length
 * passed is the text's own. The parameterized cases fix both the result and the destination's
 * contents afterwards. Separate tests cover an empty text, every non-digit byte between a key and
 * its value, and megabyte-sized input.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "playback/song_settings.h"

namespace {

// A settings text with the zero padding that the search may read into.
struct PaddedText {
  // length keeps the unpadded size, which is what the search is told; bytes starts as a copy of
  // the text.
  explicit PaddedText(const std::string& text) : length(text.size()), bytes(text.begin(), text.end()) {
    // The appended bytes are zero, so a read past length meets zeros inside the allocation.
    bytes.resize(text.size() + kSettingsTextPadding, 0);
  }
  std::size_t length;
  std::vector<std::uint8_t> bytes;
};

struct SearchCase {
  const char* description;
  std::string text;
  const char* key;
  int count;
  SettingSearch expected_result;
  std::vector<std::int32_t> expected_values;  // the destination after the search (starts at -1)
};

// Names the case in test listings.
void PrintTo(const SearchCase& test, std::ostream* os) { *os << test.description; }

class FindSettingTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FindSettingTest, ReadsTheValuesThatFollowTheKey) {
  const SearchCase& test = GetParam();
  SCOPED_TRACE(test.description);
  const PaddedText text(test.text);
  // Every slot starts at -1, so the comparison below also shows which slots the search wrote and
  // which it left alone.
  std::vector<std::int32_t> values(test.expected_values.size(), -1);
  EXPECT_EQ(findSetting(text.bytes.data(), text.length, test.key, values.data(), test.count),
            test.expected_result);
  EXPECT_EQ(values, test.expected_values);
}

// The 8-byte rule traced: in "* Loop 3 45" the key starts at offset 0, so the '3' at offset 7 is
// skipped and the '4' at offset 9 begins the value 45. Each case is listed by its index, as
// "case0", "case1" and so on, while PrintTo supplies the description.
INSTANTIATE_TEST_SUITE_P(
    Texts, FindSettingTest,
    ::testing::Values(
        SearchCase{"key on its own line, values on the next (CR LF)", "* Loop\r\n3\r\n", "* Loop", 1,
                   SettingSearch::complete, {3}},
        SearchCase{"a digit less than 8 bytes after the key start is skipped", "* Loop 3", "* Loop", 1,
                   SettingSearch::incomplete, {-1}},
        SearchCase{"digits after the skipped one are taken", "* Loop 3 45", "* Loop", 1,
                   SettingSearch::complete, {45}},
        SearchCase{"a following key ends the values", "* Loop\r\n* Fade out time\r\n10\r\n", "* Loop", 1,
                   SettingSearch::incomplete, {-1}},
        SearchCase{"commas separate, a minus sign is skipped", "* PSG PAN\r\n100,-33,100,100,33,100\r\n",
                   "* PSG PAN", 6, SettingSearch::complete, {100, 33, 100, 100, 33, 100}},
        SearchCase{"values read before a shortfall stay stored", "* PSG PAN\r\n1 2 3", "* PSG PAN", 6,
                   SettingSearch::incomplete, {1, 2, 3, -1, -1, -1}},
        SearchCase{"an absent key", "* Loop\r\n3\r\n", "* Fade out time", 1, SettingSearch::absent, {-1}},
        SearchCase{"keys match case-sensitively", "* loop\r\n3\r\n", "* Loop", 1, SettingSearch::absent, {-1}},
        SearchCase{"the first occurrence wins", "* Loop\r\n4\r\n* Loop\r\n9\r\n", "* Loop", 1,
                   SettingSearch::complete, {4}},
        SearchCase{"words between values separate them", "* FM DRUMS PAN\r\nleft 7 right 8", "* FM DRUMS PAN", 2,
                   SettingSearch::complete, {7, 8}},
        SearchCase{"a key at the very end of the text", "* Loop", "* Loop", 1, SettingSearch::incomplete, {-1}},
        SearchCase{"an overlong digit run saturates", "* Loop\r\n99999999999999999999999\r\n", "* Loop", 1,
                   SettingSearch::complete, {2147483647}},
        SearchCase{"the largest 32-bit value still reads exactly", "* Loop\r\n2147483647 ", "* Loop", 1,
                   SettingSearch::complete, {2147483647}},
        SearchCase{"a value ending at the end of the text", "* Fade out time\r\n12", "* Fade out time", 1,
                   SettingSearch::complete, {12}},
        SearchCase{"words but no digits before the end of the text", "* Loop\r\nthree\r\n", "* Loop", 1,
                   SettingSearch::incomplete, {-1}},
        SearchCase{"nothing but value ends after the key", "* Loop\r\n********", "* Loop", 1,
                   SettingSearch::incomplete, {-1}},
        SearchCase{"a key cut short by the end of the text", "* Lo", "* Loop", 1, SettingSearch::absent, {-1}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return "case" + std::to_string(info.index); });

// With length 0 the padding is never part of the text, so there is nothing to match; the value is
// not checked.
TEST(FindSettingTest, AnEmptyTextHoldsNoKey) {
  const PaddedText text("");
  std::int32_t value = -1;
  EXPECT_EQ(findSetting(text.bytes.data(), text.length, "* Loop", &value, 1), SettingSearch::absent);
}

// Binary junk with no key, and junk between a key and its values.
TEST(FindSettingTest, BinaryBytesAreSeparators) {
  // The key, then every byte from 0 to 255 except the digits and '*', then "17". Digits are left
  // out so none becomes a value, and '*' because the cases above show a star after a key ending
  // its values.
  std::string junk = "* Loop";
  for (int byte = 0; byte < 256; ++byte) {
    if ((byte < '0' || byte > '9') && byte != '*') junk += static_cast<char>(byte);
  }
  // The junk is 246 bytes, so "17" lies well past the 8 bytes after the key start; byte 0 among
  // the junk must not stop the search.
  junk += "17";
  const PaddedText text(junk);
  std::int32_t value = -1;
  EXPECT_EQ(findSetting(text.bytes.data(), text.length, "* Loop", &value, 1), SettingSearch::complete);
  EXPECT_EQ(value, 17);
}

// Megabytes of junk before the key and a megabyte-long number after it: the search runs to the
// key, and the digit run saturates instead of overflowing.
TEST(FindSettingTest, MegabytesOfTextAreSearchedThrough) {
  constexpr std::size_t kMegabyte = 1 << 20;
  // 4 MiB of 0xA5 come before the key, then 1 MiB of '9', which must clamp to 2147483647, then "
  // 17" as the second value.
  const PaddedText text(std::string(4 * kMegabyte, '\xA5') + "* Loop\r\n" + std::string(kMegabyte, '9') + " 17");
  std::int32_t values[2] = {-1, -1};
  EXPECT_EQ(findSetting(text.bytes.data(), text.length, "* Loop", values, 2), SettingSearch::complete);
  EXPECT_EQ(values[0], 2147483647);
  EXPECT_EQ(values[1], 17);
}

}  // namespace
