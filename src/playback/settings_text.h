#pragma once
// Settings texts: the per-song settings files and the player configuration file.
//
// A settings text is searched, not parsed: a key is a literal byte string such as "* Loop"
// matched anywhere in the text (first occurrence wins); its values are the unsigned decimal
// numbers that follow it. Anything that is not a digit separates values, except '*', which
// ends a key's values.

#include <cstddef>
#include <cstdint>
#include <string_view>

// Bytes of zeros appended after a settings text when it is read.
inline constexpr std::size_t kSettingsTextPadding = 4096;

enum class SettingSearch : int {
  absent = 0,      // the key does not occur
  incomplete = 1,  // fewer values than asked for before the next '*' or the end of the text
  complete = 2,    // all values were read
};

// Searches `text` (`length` bytes followed by at least kSettingsTextPadding zero bytes) for
// `key` and stores up to `count` values into `destination`. Values read before an incomplete
// result stay stored. Digit runs too long for 32 bits saturate at INT32_MAX.
SettingSearch findSetting(const std::uint8_t* text, std::size_t length, std::string_view key,
                          std::int32_t* destination, int count) noexcept;

// The failure of a key with too few values; the key's text follows it.
inline constexpr std::string_view kNotEnoughSettingsMessage =
    "設定数が不足しています : not enough settings : ";
