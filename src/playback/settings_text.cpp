#include <cstring>
#include <limits>

#include "playback/settings_text.h"

namespace {

// The values of a key are searched from this many bytes after the first byte of its match
// (not after its end): digits closer to the key's start are skipped.
constexpr std::size_t kValueSearchOffset = 8;
constexpr std::uint8_t kValuesEnd = '*';

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Position of the first occurrence of the key, or `length` when there is none. The compare may
// run into the zero padding after the text, which never matches a key byte.
std::size_t findKey(const std::uint8_t* text, std::size_t length, std::string_view key) {
  for (std::size_t position = 0; position < length; ++position) {
    if (std::memcmp(text + position, key.data(), key.size()) == 0) return position;
  }
  return length;
}

std::int32_t appendDigit(std::int32_t value, std::uint8_t digit) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t digitValue = digit - '0';
  if (value > (kMax - digitValue) / 10) return kMax;
  return value * 10 + digitValue;
}

}  // namespace

SettingSearch findSetting(const std::uint8_t* text, std::size_t length, std::string_view key,
                          std::int32_t* destination, int count) noexcept {
  const std::size_t keyPosition = findKey(text, length, key);
  if (keyPosition == length) return SettingSearch::absent;
  std::size_t position = keyPosition + kValueSearchOffset;
  for (int index = 0; index < count; ++index) {
    while (position < length && !isDigit(text[position]) && text[position] != kValuesEnd) {
      ++position;
    }
    if (position >= length || text[position] == kValuesEnd) return SettingSearch::incomplete;
    std::int32_t value = 0;
    while (position < length && isDigit(text[position])) value = appendDigit(value, text[position++]);
    if (position < length) ++position;  // the byte that ended the number is consumed
    destination[index] = value;
  }
  return SettingSearch::complete;
}
